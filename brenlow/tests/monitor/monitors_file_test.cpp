// config/monitors.yaml: its records over the cases of their table, and the
// loader with what it gives for each kind of file.
#include <gtest/gtest.h>

#include "brenlow/monitor/monitors_file.hpp"
#include "support/laid_out_file.hpp"
#include "support/record_table.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::monitor;
using corvane::testkit::FileCase;
using corvane::testkit::lay_out;

namespace {

// The table is a function-local static, built on the first call and returned by reference, so all
// cases of the suite share one copy and it outlives the tests that hold the reference.
const brenlow::testkit::RecordReaders& monitors_file_readers() {
    static const brenlow::testkit::RecordReaders all{
        {"monitors_file", brenlow::testkit::read_yaml_record<MonitorsFile>},
    };
    return all;
}

class MonitorsFileRecords : public ::testing::TestWithParam<brenlow::testkit::RecordCase> {};

TEST_P(MonitorsFileRecords, ReadsAsExpected) { brenlow::testkit::check_record_case(monitors_file_readers(), GetParam().data); }

INSTANTIATE_TEST_SUITE_P(Monitor, MonitorsFileRecords,
                         ::testing::ValuesIn(brenlow::testkit::record_cases("monitor/monitors_file.json")),
                         brenlow::testkit::record_case_name);

struct MonitorsFileCase : FileCase {
    // Compared with the size of the loaded list. 0 is a success with an empty list, which is what
    // an absent or empty file must give; only a negative number asks for a failure.
    int monitors;         // -1: a failure
    const char* failure;  // the failure text, when exact; nullptr: any
};

class LoadMonitorsFile : public ::testing::TestWithParam<MonitorsFileCase> {};

TEST_P(LoadMonitorsFile, MonitorsOrFailureText) {
    const auto& c = GetParam();
    corvane::testkit::TempDir dir;
    auto r = load_monitors_file(lay_out(dir, c, "config/monitors.yaml"));
    if (c.monitors < 0) {
        ASSERT_FALSE(r.ok());
        if (c.failure) {
            EXPECT_EQ(r.error(), c.failure);
        }
        // A failed result holds no list, so the case must end before the lines that read through
        // r.
        return;
    }
    // ASSERT rather than EXPECT, because the next line dereferences r.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(static_cast<int>(r->size()), c.monitors);
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, LoadMonitorsFile,
    ::testing::Values(
        MonitorsFileCase{{"missing", nullptr, false}, 0, nullptr}, MonitorsFileCase{{"empty", "", false}, 0, nullptr},
        MonitorsFileCase{{"two",
                          "monitors:\n  - {name: a, template: t, prompt: p, source: {type: rss, url: u}}\n"
                          "  - {name: b, template: t, prompt: p, source: {type: plugin, kind: k}}\n",
                          false},
                         2,
                         nullptr},
        MonitorsFileCase{{"one_bad",
                          "monitors:\n  - {name: a, template: t, prompt: p, source: {type: rss, url: u}}\n"
                          "  - {name: b, template: t, prompt: p, source: {type: RSS, url: u}}\n",
                          false},
                         -1,
                         "monitors[1].source.type: unknown variant `RSS`, expected `rss` or `plugin` at line 3 column "
                         "54"},
        MonitorsFileCase{{"not_utf8", "monitors: [\xfe]\n", false}, -1, "stream did not contain valid UTF-8"},
        MonitorsFileCase{{"folder", nullptr, true}, -1, "Is a directory (os error 21)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadMonitorsFile, PollPeriodsUnderTenSecondsAreRaised) {
    const std::pair<int, int> cases[] = {{0, 10}, {9, 10}, {10, 10}, {301, 301}};
    for (auto [given, period] : cases) {
        MonitorSpec m;
        // The field keeps the number as given; the floor of ten seconds is applied by
        // poll_period_secs() when it is read. So 9 gives 10, 10 stays 10, and 301 passes through
        // unchanged.
        m.poll_secs = given;
        EXPECT_EQ(m.poll_period_secs(), static_cast<std::uint64_t>(period)) << given;
    }
}

}  // namespace
