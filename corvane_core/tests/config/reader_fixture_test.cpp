// Every reader, run over the cases of the fixture files: each case names a
// reader, gives its input (YAML lines, JSON text, a JSON value or a script
// value) and expects either members of the value read (written as JSON with
// every key) or the exact failure text.
#include <gtest/gtest.h>

#include "fixture_readers/readers.hpp"
#include "support/record_cases.hpp"

using namespace corvane;
using namespace corvane::config;
using namespace corvane::config::fixture;

namespace {

const ReaderMap& readers() {
    static const ReaderMap all = [] {
        ReaderMap map;
        add_budget_readers(map);
        add_agent_readers(map);
        add_server_readers(map);
        add_probe_readers(map);
        return map;
    }();
    return all;
}

std::vector<testkit::RecordCase> all_cases() {
    std::vector<testkit::RecordCase> out;
    for (const char* file : {"document.json", "scalars.json", "agent_config.json", "budgets.json",
                             "routes.json", "hooks.json", "warning_rules.json",
                             "server_config.json", "server_provider.json", "server_logging.json"}) {
        for (const auto& c : testkit::load_fixture(file)) out.push_back({file, c});
    }
    return out;
}

class ReaderFixture : public ::testing::TestWithParam<testkit::RecordCase> {};

TEST_P(ReaderFixture, ReadsAsExpected) { testkit::check_record_case(readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Config, ReaderFixture, ::testing::ValuesIn(all_cases()), testkit::record_case_name);

}  // namespace
