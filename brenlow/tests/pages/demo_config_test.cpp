// config/demo.yaml: its records over the cases of their table, and the
// loader of its tabs with what it gives for each kind of file.
#include <gtest/gtest.h>

#include "brenlow/pages/demo_config.hpp"
#include "support/laid_out_file.hpp"
#include "support/record_table.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::pages;
using corvane::testkit::FileCase;
using corvane::testkit::lay_out;

namespace {

const brenlow::testkit::RecordReaders& demo_config_readers() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for each case.
    static const brenlow::testkit::RecordReaders all{
        {"demo_config", brenlow::testkit::read_yaml_record<DemoConfig>},
    };
    return all;
}

class DemoConfigRecords : public ::testing::TestWithParam<brenlow::testkit::RecordCase> {};

TEST_P(DemoConfigRecords, ReadsAsExpected) { brenlow::testkit::check_record_case(demo_config_readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Pages, DemoConfigRecords,
                         ::testing::ValuesIn(brenlow::testkit::record_cases("pages/demo_config.json")),
                         brenlow::testkit::record_case_name);

// An aggregate with a base: the inner braces of a case fill FileCase, and the number after them is
// tabs, the count expected from the loader.
struct DemoFileCase : FileCase {
    std::size_t tabs;
};

class LoadDemoTabs : public ::testing::TestWithParam<DemoFileCase> {};

TEST_P(LoadDemoTabs, TabsOrNone) {
    const auto& c = GetParam();
    corvane::testkit::TempDir dir;
    // The loader gives no tabs instead of part of them: in tab_without_url the first tab is
    // complete, yet the expected size is 0, not 1. A missing file and a folder at the path count
    // as no tabs too.
    EXPECT_EQ(load_demo_tabs(lay_out(dir, c, "config/demo.yaml")).size(), c.tabs);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LoadDemoTabs,
    ::testing::Values(
        DemoFileCase{{"missing", nullptr, false}, 0}, DemoFileCase{{"folder", nullptr, true}, 0},
        DemoFileCase{{"two", "tabs:\n  - {label: a, url: u, model: m}\n  - {label: b, url: v, model: n}\n", false}, 2},
        DemoFileCase{{"tab_without_url", "tabs:\n  - {label: a, url: u, model: m}\n  - {label: b, model: n}\n", false},
                     0},
        DemoFileCase{{"two_documents", "tabs: []\n---\ntabs: []\n", false}, 0},
        DemoFileCase{{"not_utf8", "tabs: [\xff]\n", false}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
