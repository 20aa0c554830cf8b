// The JSONL event log: one line per event in the file of its process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::TempDir;

namespace {

const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
const platform::UtcTime kTime = platform::UtcTime(std::chrono::seconds(1797502830));

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonlLogger, AppendsOneLinePerEventToTheFileOfItsProcess) {
    TempDir dir;
    const auto file = dir.path() / "process-0a1b2c3d.jsonl";
    std::ofstream(file) << "earlier line\n";
    JsonlLogger logger(dir.path());
    EXPECT_EQ(logger.file_for(kPid), file);
    const KernelEvent first = events::TurnStart{kPid, std::string("s"), {}, 1, kTime};
    const KernelEvent second = events::Token{kPid, std::string("s"), {}, "hi", false, kTime};
    testkit::run(logger.on_event(first));
    testkit::run(logger.sync());
    logger.record(second);
    const KernelEvent other = events::TurnStart{Pid::new_random(), {}, {}, 1, kTime};
    logger.record(other);
    EXPECT_EQ(read_file(file), "earlier line\n" + first.to_json_line() + "\n" + second.to_json_line() + "\n");
    EXPECT_TRUE(std::filesystem::exists(logger.file_for(other.pid())));
}

// Lines handed to the writer reach their files in the order they came, one
// file per process; sync() returns once they are there, and a logger that
// ends writes out what is still queued.
TEST(JsonlLogger, HandedOverLinesReachTheirFilesInOrder) {
    TempDir dir;
    const Pid other = Pid::new_random();
    std::string mine, theirs;
    {
        JsonlLogger logger(dir.path());
        for (int i = 0; i < 500; ++i) {
            const KernelEvent e = events::TurnStart{i % 3 ? kPid : other, std::string("s"), {},
                                                    static_cast<std::uint64_t>(i), kTime};
            (i % 3 ? mine : theirs) += e.to_json_line() + "\n";
            testkit::run(logger.on_event(e));
            if (i == 250) {
                testkit::run(logger.sync());
                EXPECT_EQ(read_file(logger.file_for(kPid)).size() + read_file(logger.file_for(other)).size(),
                          mine.size() + theirs.size());
            }
        }
    }
    EXPECT_EQ(read_file(dir.path() / "process-0a1b2c3d.jsonl"), mine);
    EXPECT_EQ(read_file(dir.path() / ("process-" + other.short_str() + ".jsonl")), theirs);
}

TEST(JsonlLogger, AMissingDirectoryLogsEachEventAndWritesNothing) {
    TempDir dir;
    const auto missing = dir.path() / "not-there";
    JsonlLogger logger(missing);
    EXPECT_FALSE(std::filesystem::exists(missing));  // building it touched nothing
    log::ScopedCapture logs;
    for (int i = 0; i < 2; ++i) logger.record(events::Error{kPid, {}, {}, "x", kTime});
    const auto errors = logs->find("failed to open JSONL log file");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
    EXPECT_EQ(errors[0].field("pid"), "0a1b2c3d");
    EXPECT_EQ(errors[0].field("path"), (missing / "process-0a1b2c3d.jsonl").string());
    EXPECT_EQ(errors[0].field("error"), "No such file or directory");
    const auto logged = logs->find("logged event");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, log::Level::Debug);
    EXPECT_EQ(logged[0].field("event_type"), "error");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace

// A streamed piece's line is written without a JSON value: the same text as
// the event's own JSON line, whatever the piece holds.
TEST(JsonlLogger, APiecesLineIsTheEventsOwnJsonLine) {
    const std::vector<KernelEvent> pieces = {
        events::Token{kPid, std::string("s-1"), std::string("u\"1"), "hi", false, kTime},
        events::Token{kPid, {}, {}, "line\nbreak \\ \x01", true, kTime},
        events::Token{kPid, std::string("s"), {}, "caf\xC3\xA9 \xF0\x9F\x98\x80", false, kTime},
        events::Token{kPid, std::string("s"), {}, "bad \xFF byte", true, kTime},
        events::Token{kPid, std::string("s"), {}, "", false, kTime + std::chrono::microseconds(1234)},
    };
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.to_json_line());
        EXPECT_EQ(JsonlLogger::line_text(piece), piece.to_json_line() + "\n");
    }
}
