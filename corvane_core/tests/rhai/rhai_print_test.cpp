// `print` and `debug` with the engine's default handlers.
#include <gtest/gtest.h>

#include "corvane/log/log.hpp"
#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

TEST(RhaiPrint, PrintWritesOneDebugRecordAndNothingOnStdout) {
    struct Case {
        const char* src;
        const char* message;
    };
    // `print` hands over the display text, so a bare string has no quotes while strings and chars
    // inside an array keep theirs. Unit prints as an empty message, yet still counts as one
    // record.
    const Case cases[] = {
        {"print(\"hello\")", "hello"},
        {"print(42)", "42"},
        {"print([1, \"a\", 'c', ()])", "[1, \"a\", 'c', ()]"},
        {"print(())", ""},
        {"print(`x=${1.0}`)", "x=1.0"},
        {"fn f() { print(\"in fn\") } f()", "in fn"},
    };
    Engine engine;
    for (const auto& c : cases) {
        // A new capture for each case keeps the count of one record free of what earlier cases
        // logged.
        log::ScopedCapture capture;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(testing::outcome(engine, c.src), "()") << c.src;
        // Reading the text also ends the stdout capture. It must happen on each pass, because
        // gtest allows just one such capture at a time.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.src;
        auto records = capture->records();
        // ASSERT rather than EXPECT, since the lines below index records[0].
        ASSERT_EQ(records.size(), 1u) << c.src;
        EXPECT_EQ(records[0].level, log::Level::Debug);
        EXPECT_EQ(records[0].target, "corvane::script");
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_TRUE(records[0].fields.empty());
    }
}

TEST(RhaiPrint, DebugWritesPositionAndDebugTextOnStdout) {
    struct Case {
        const char* src;
        const char* line;
    };
    const Case cases[] = {
        {"debug(\"hello\")", "1:1 | \"hello\"\n"},
        {"debug('c')", "1:1 | 'c'\n"},
        {"let x = 1;\n  debug([x, ()])", "2:3 | [1, ()]\n"},
        {"fn f() { debug(1.5) }\nf()", "1:10 | 1.5\n"},
    };
    Engine engine;
    for (const auto& c : cases) {
        log::ScopedCapture capture;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(testing::outcome(engine, c.src), "()") << c.src;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.src;
        EXPECT_TRUE(capture->records().empty()) << c.src;
    }
}

TEST(RhaiPrint, HandlersCanBeReplaced) {
    Engine engine;
    std::string printed, debugged;
    // Both lambdas hold references to the local strings, so the strings must live as long as
    // scripts run on this engine.
    engine.on_print([&](std::string_view s) { printed += s; });
    engine.on_debug([&](std::string_view s, Position p) { debugged += std::to_string(p.line) + ":" + std::string(s); });
    log::ScopedCapture capture;
    EXPECT_EQ(testing::outcome(engine, "print(\"p\"); debug(\"d\")"), "()");
    EXPECT_EQ(printed, "p");
    // The debug handler receives the quoted debug form, where the print handler got a plain `p`.
    EXPECT_EQ(debugged, "1:\"d\"");
    EXPECT_TRUE(capture->records().empty());
}

}  // namespace
}  // namespace corvane::rhai
