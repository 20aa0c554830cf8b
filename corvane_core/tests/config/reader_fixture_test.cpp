// Every reader, run over the cases of the fixture files: each case names a
// reader, gives its input (YAML lines, JSON text, a JSON value or a script
// value) and expects either members of the value read (written as JSON with
// every key) or the exact failure text.
#include <gtest/gtest.h>

#include "fixture_readers/readers.hpp"

using namespace corvane;
using namespace corvane::config;
using namespace corvane::config::fixture;

namespace {

const ReaderMap& readers() {
    static const ReaderMap all = [] {
        ReaderMap map;
        add_cron_readers(map);
        add_agent_readers(map);
        add_server_readers(map);
        add_record_readers(map);
        add_probe_readers(map);
        return map;
    }();
    return all;
}

struct Case {
    std::string file;
    Json data;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.data.dump(); }
};

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const char* file : {"document.json", "scalars.json", "agent_config.json", "budgets.json",
                             "cron_yaml.json", "cron_json.json", "cron_script.json", "cron_sink.json", "smtp.json",
                             "channels.json", "routes.json", "hooks.json", "warning_rules.json", "writers.json",
                             "server_config.json", "server_provider.json", "server_logging.json", "server_auth.json",
                             "workflow_records.json", "bench_records.json"}) {
        for (const auto& c : testkit::load_fixture(file)) out.push_back({file, c});
    }
    return out;
}

class ReaderFixture : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderFixture, ReadsAsExpected) {
    const Json& c = GetParam().data;
    const std::string reader = c.at("read").get<std::string>();
    ASSERT_TRUE(readers().count(reader)) << "no reader " << reader;
    Output out = readers().at(reader)(c);
    if (c.contains("error")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_EQ(out.error().text(), c.at("error").get<std::string>());
    } else if (c.contains("error_contains")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_NE(out.error().text().find(c.at("error_contains").get<std::string>()), std::string::npos)
            << out.error().text();
    } else {
        ASSERT_TRUE(out.ok()) << out.error().text();
        if (c.contains("expect")) {
            EXPECT_TRUE(testkit::contains(*out, c.at("expect")));
        }
        if (c.contains("exactly")) {
            EXPECT_EQ(*out, c.at("exactly")) << out->dump();
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file.substr(0, info.param.file.find('.')) + "_" +
                       info.param.data.at("name").get<std::string>();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Config, ReaderFixture, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
