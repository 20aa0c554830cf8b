// Plug-in sinks and monitor sources of a test plug-in built in the tree.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "brenlow/monitor/monitor.hpp"
#include "brenlow/outbound/outbound.hpp"
#include "corvane/log/log.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::outbound {
namespace {

using corvane::Json;

// ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed load
// the calling test still goes on, with the failure recorded. Each test here calls it, so each can
// run alone; in one process the later calls must return true as well.
void load_test_plugin() { ASSERT_TRUE(corvane::plugin_host::load_plugin(CV_TEST_OUTBOUND_PATH)); }

// A file that cannot be opened gives an empty string, so a sink that wrote nothing shows up as a
// text mismatch, not as an exception.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PluginSink, DeliveryAndEveryErrorText) {
    load_test_plugin();
    corvane::testkit::TempDir dir;
    const std::string file = dir.file("delivered.txt");
    RunReport report;
    report.source = "digest";
    report.answer = "the answer";
    report.template_ = "reporter";

    // Both deliveries name the same file and the expected text holds both lines, so the sink has
    // to append. Only session_id changes in between: unset it is written as <null>, then as
    // cron:digest:1, while the last column stays <null>.
    deliver_plugin("scripted_sink", Json{{"file", file}}, report);
    report.session_id = "cron:digest:1";
    deliver_plugin("scripted_sink", Json{{"file", file}}, report);
    EXPECT_EQ(read_file(file), "digest|the answer|reporter|<null>|<null>\ndigest|the answer|reporter|cron:digest:1|<null>\n");

    struct Row {
        const char* name;
        const char* kind;
        Json config;
        const char* message;
        const char* error;
    };
    // The message tells the stage: a sink that could not be made is "unavailable", one that was
    // made but did not deliver has "failed". A returned code is quoted with its sign, so create =
    // -2 ends in (-2); an exception has no code and reads "panicked".
    const Row rows[] = {
        {"unknown_kind", "nowhere", nullptr, "plugin sink unavailable", "unknown plugin sink kind: nowhere"},
        {"create_code", "scripted_sink", Json{{"create", 3}}, "plugin sink unavailable", "sink create failed (3)"},
        {"negative_code", "scripted_sink", Json{{"create", -2}}, "plugin sink unavailable", "sink create failed (-2)"},
        {"create_throws", "scripted_sink", Json{{"throw", "create"}}, "plugin sink unavailable", "sink create panicked"},
        {"deliver_code", "scripted_sink", Json{{"deliver", 9}}, "plugin sink failed", "sink deliver failed (9)"},
        {"deliver_throws", "scripted_sink", Json{{"throw", "deliver"}}, "plugin sink failed", "sink deliver panicked"},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps the records of earlier rows out of the count below. The
        // log is also the only place where this test looks for a failure, as deliver_plugin is
        // called for its effect alone.
        corvane::log::ScopedCapture logs;
        deliver_plugin(row.kind, row.config, report);
        auto found = logs->find(row.message);
        // Has to be an ASSERT: found[0] below would read past the end of an empty result.
        ASSERT_EQ(found.size(), 1u) << row.name;
        EXPECT_EQ(found[0].field("error"), row.error) << row.name;
        EXPECT_EQ(found[0].field("kind"), row.kind) << row.name;
        EXPECT_EQ(found[0].field("source"), "digest") << row.name;
    }
}

TEST(PluginMonitorSource, PollsCursorsAndFailures) {
    load_test_plugin();
    auto source = monitor::PluginSource::create("scripted_source", Json{{"mode", "items"}}).value();
    EXPECT_EQ(source->describe(), "scripted source");
    auto first = corvane::testkit::run(source->poll(std::nullopt)).value();
    ASSERT_EQ(first.items.size(), 2u);
    EXPECT_EQ(first.items[0], (monitor::FeedItem{"a", "First", "https://x/a", ""}));
    EXPECT_EQ(first.items[1], (monitor::FeedItem{"b", "", "", "  kept as given  "}));  // invalid UTF-8: empty
    EXPECT_EQ(first.cursor, "");  // a null cursor comes back empty
    // An empty cursor is not the same as none: polling with "" gives "after:", while std::nullopt
    // above gave the null cursor that comes back empty.
    EXPECT_EQ(corvane::testkit::run(source->poll(std::string(""))).value().cursor, "after:");
    EXPECT_EQ(corvane::testkit::run(source->poll(std::string("x"))).value().cursor, "after:x");

    auto null_items = monitor::PluginSource::create("scripted_source", Json{{"mode", "null_items"}}).value();
    auto none = corvane::testkit::run(null_items->poll(std::nullopt)).value();
    EXPECT_TRUE(none.items.empty());
    // A null item list is no error, and the cursor beside it still arrives. The three bytes after
    // the c are U+FFFD, the Unicode replacement character, in UTF-8.
    EXPECT_EQ(none.cursor, "c\xEF\xBF\xBD");

    for (auto [mode, error] : {std::pair{"fail", "source poll failed (-7)"}, std::pair{"throw", "source poll panicked"}}) {
        // Creation succeeds in both modes; the error appears only once the source is polled.
        auto failing = monitor::PluginSource::create("scripted_source", Json{{"mode", mode}}).value();
        auto polled = corvane::testkit::run(failing->poll(std::nullopt));
        ASSERT_FALSE(polled) << mode;
        EXPECT_EQ(polled.error(), error);
    }

    // An unknown kind is already refused by create, so there is no source to poll.
    auto missing = monitor::PluginSource::create("absent_source", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "unknown plugin source kind: absent_source");
}

TEST(PluginMonitorSource, UnloadableSourceSkipsOnlyItsMonitor) {
    load_test_plugin();
    auto spec = [](const char* name, brenlow::monitor::SourceSpec source) {
        brenlow::monitor::MonitorSpec m;
        m.name = name;
        m.source = std::move(source);
        m.template_ = "t";
        m.prompt = "p";
        return m;
    };
    using Src = brenlow::monitor::SourceSpec;
    // The broken monitor stands between two good ones: "after" can only start if the loop goes on
    // past the failure.
    std::vector<brenlow::monitor::MonitorSpec> specs{
        spec("before", Src{Src::Plugin{"scripted_source", Json{{"mode", "items"}}}}),
        spec("broken", Src{Src::Plugin{"absent_source", nullptr}}),
        spec("after", Src{Src::Plugin{"scripted_source", Json{{"mode", "items"}}}}),
    };
    corvane::log::ScopedCapture logs;
    // The context is never run, so handlers queued on it do not execute. The start lines counted
    // below must be logged before start_monitors returns.
    boost::asio::io_context io;
    monitor::start_monitors(nullptr, nullptr, specs, io.get_executor());
    EXPECT_EQ(logs->count("Monitor started: before"), 1u);
    EXPECT_EQ(logs->count("Monitor started: after"), 1u);
    auto skipped = logs->find("plugin source failed to load — skipping monitor");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].field("monitor"), "broken");
}

}  // namespace
}  // namespace brenlow::outbound
