// The JSONL event log: one line per event in the file of its process.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "jsonl_logger/log_files.hpp"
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

// The file of a process's lines written today below `dir`.
std::filesystem::path today_file(const std::filesystem::path& dir, const std::string& short_pid) {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return dir / jsonl::kTracesFolder / jsonl::folder_name({day, 1}) / jsonl::file_name(short_pid);
}

TEST(JsonlLogger, AppendsOneLinePerEventToTheFileOfItsProcess) {
    TempDir dir;
    // An old flat file stays as it is; the lines go to the day's folder.
    const auto flat = dir.path() / "process-0a1b2c3d.jsonl";
    std::ofstream(flat) << "flat line\n";
    const auto file = today_file(dir.path(), "0a1b2c3d");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "earlier line\n";
    JsonlLogger logger(dir.path());
    EXPECT_EQ(logger.file_for(kPid), file);
    const KernelEvent first = events::TurnStart{kPid, std::string("s"), {}, 1, kTime};
    const KernelEvent second = events::Token{{"hi", false}, kPid, std::string("s"), {}, kTime};
    testkit::run(logger.on_event(first));
    testkit::run(logger.sync());
    logger.record(second);
    const KernelEvent other = events::TurnStart{Pid::new_random(), {}, {}, 1, kTime};
    logger.record(other);
    EXPECT_EQ(read_file(file), "earlier line\n" + first.to_json_line() + "\n" + second.to_json_line() + "\n");
    EXPECT_TRUE(std::filesystem::exists(logger.file_for(other.pid())));
    EXPECT_EQ(logger.file_for(other.pid()), today_file(dir.path(), other.pid().short_str()));
    EXPECT_EQ(read_file(flat), "flat line\n");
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
    EXPECT_EQ(read_file(today_file(dir.path(), "0a1b2c3d")), mine);
    EXPECT_EQ(read_file(today_file(dir.path(), other.short_str())), theirs);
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
    EXPECT_EQ(errors[0].field("path"), today_file(missing, "0a1b2c3d").string());
    EXPECT_EQ(errors[0].field("error"), "No such file or directory");
    const auto logged = logs->find("logged event");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, log::Level::Debug);
    EXPECT_EQ(logged[0].field("event_type"), "error");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace

// The lines of a turn's frequent events are written without a JSON value:
// the same text as the event's own JSON line, whatever the event holds.
TEST(JsonlLogger, AFrequentEventsLineIsTheEventsOwnJsonLine) {
    const AnswerUsage stats{12, 34, 46, 5, 1'234'567'890'123ull};
    const std::vector<KernelEvent> frequent = {
        events::Token{{"hi", false}, kPid, std::string("s-1"), std::string("u\"1"), kTime},
        events::Token{{"line\nbreak \\ \x01", true}, kPid, {}, {}, kTime},
        events::Token{{"caf\xC3\xA9 \xF0\x9F\x98\x80", false}, kPid, std::string("s"), {}, kTime},
        events::Token{{"bad \xFF byte", true}, kPid, std::string("s"), {}, kTime},
        events::Token{{"", false}, kPid, std::string("s"), {}, kTime + std::chrono::microseconds(1234)},
        events::TurnStart{kPid, std::string("s"), std::string("u"), 0, kTime},
        events::TurnStart{kPid, {}, {}, 18'446'744'073'709'551'615ull, kTime + std::chrono::nanoseconds(7)},
        events::TurnEnd{kPid, std::string("s"), {}, stats, kTime, 2},
        events::TurnEnd{kPid, {}, std::string("bad \xFF"), AnswerUsage{}, kTime},
        events::TurnEnd{kPid, std::string("s"), {}, stats, kTime, 1, std::string("interrupted")},
        events::StateChange{kPid, std::string("s"), {}, "Running", "Ready", kTime},
        events::StateChange{kPid, {}, {}, "", "odd \"\t\xFF", kTime},
        events::BudgetConsumed{kPid, std::string("s"), {}, 1, 2, 3, 4, 5, std::nullopt, kTime},
        events::BudgetConsumed{kPid, {}, {}, 4'294'967'295u, 0, 0, 0, 4'294'967'295u, 100u, kTime},
        events::Cost{kPid, std::string("s"), std::string("u"), 0, kTime},
        events::Cost{kPid, {}, {}, 18'446'744'073'709'551'615ull, kTime + std::chrono::milliseconds(5)},
        // A kind written through its JSON value.
        events::Error{kPid, std::string("s"), {}, "it failed", kTime},
    };
    for (const auto& event : frequent) {
        SCOPED_TRACE(event.to_json_line());
        EXPECT_EQ(JsonlLogger::line_text(event), event.to_json_line() + "\n");
    }
}

namespace {

// The pid whose short form is `n` in hexadecimal.
Pid pid_no(unsigned n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
    return *Pid::parse(text);
}

KernelEvent piece(const Pid& pid, int n) {
    return events::Token{{"piece " + std::to_string(n), false}, pid, std::string("s"), {}, kTime};
}

// A logger whose lines go to their files only when somebody asks, it ends,
// or a process has many of them.
JsonlLogger::Options held() {
    JsonlLogger::Options options;
    options.linger = std::chrono::hours(1);
    options.idle_close = std::chrono::hours(1);
    return options;
}

// Runs `io` on four threads until its work is done.
void run_on_four_threads(boost::asio::io_context& io) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
}

// The file of today of the process numbered p + 1 holds expected[p].
void expect_numbered_files(const std::filesystem::path& dir, const std::vector<std::string>& expected) {
    for (unsigned p = 0; p < expected.size(); ++p)
        EXPECT_EQ(read_file(today_file(dir, pid_no(p + 1).short_str())), expected[p]) << p;
}

// Syncs `a` alone: its file holds `lines_a`, and `b` has no file yet.
void sync_alone(JsonlLogger& logger, const Pid& a, const std::string& lines_a, const Pid& b) {
    testkit::run(logger.sync_process(a));
    EXPECT_EQ(read_file(logger.file_for(a)), lines_a);
    EXPECT_FALSE(std::filesystem::exists(logger.file_for(b)));
}

// Syncs everything: the two files hold their lines.
void sync_both(JsonlLogger& logger, const Pid& a, const std::string& lines_a, const Pid& b,
               const std::string& lines_b) {
    testkit::run(logger.sync());
    EXPECT_EQ(read_file(logger.file_for(a)), lines_a);
    EXPECT_EQ(read_file(logger.file_for(b)), lines_b);
}

// Waits (up to a minute) until `done` holds, looking again every few
// milliseconds.
template <class Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// sync_process writes the lines of that one process; sync writes all.
TEST(JsonlLogger, SyncProcessWritesTheLinesOfThatProcessOnly) {
    TempDir dir;
    JsonlLogger logger(dir.path(), held());
    const Pid a = pid_no(0xa), b = pid_no(0xb);
    std::string lines_a, lines_b;
    for (int i = 0; i < 6; ++i) {
        const KernelEvent e = piece(i % 2 ? a : b, i);
        (i % 2 ? lines_a : lines_b) += JsonlLogger::line_text(e);
        testkit::run(logger.on_event(e));
    }
    sync_alone(logger, a, lines_a, b);
    // Nothing of `a` pending: its sync completes and writes nobody else's lines.
    testkit::run(logger.sync_process(a));
    EXPECT_FALSE(std::filesystem::exists(logger.file_for(b)));

    const KernelEvent more = piece(a, 9);
    lines_a += JsonlLogger::line_text(more);
    testkit::run(logger.on_event(more));
    sync_both(logger, a, lines_a, b, lines_b);
}

// Lines nobody syncs reach their files within about the linger, with
// nothing else happening in the logger.
TEST(JsonlLogger, LinesNobodySyncsArriveAnyway) {
    TempDir dir;
    JsonlLogger logger(dir.path());
    std::vector<std::pair<std::filesystem::path, std::string>> expected;
    for (unsigned p = 1; p <= 3; ++p) {
        std::string lines;
        for (int i = 0; i < 4; ++i) {
            const KernelEvent e = piece(pid_no(p), i);
            lines += JsonlLogger::line_text(e);
            testkit::run(logger.on_event(e));
        }
        expected.emplace_back(logger.file_for(pid_no(p)), lines);
    }
    for (const auto& [file, lines] : expected)
        EXPECT_TRUE(eventually([&] { return read_file(file) == lines; })) << file << ": " << read_file(file);
    // A second quiet spell after the first flush is handled the same way.
    const KernelEvent late = piece(pid_no(1), 99);
    testkit::run(logger.on_event(late));
    const std::string all = expected[0].second + JsonlLogger::line_text(late);
    EXPECT_TRUE(eventually([&] { return read_file(expected[0].first) == all; }));
}

// A process with much pending text hands it to the writer without anybody
// waiting; whatever is still pending when the logger ends is written then.
TEST(JsonlLogger, ALargeBacklogGoesAtOnceAndTheRestWhenTheLoggerEnds) {
    TempDir dir;
    const Pid big = pid_no(0xb16), small = pid_no(0x5);
    std::string big_lines;
    const KernelEvent lone = piece(small, 0);
    {
        JsonlLogger logger(dir.path(), held());
        testkit::run(logger.on_event(lone));
        while (big_lines.size() < (std::size_t{48} << 10)) {
            const KernelEvent e = piece(big, static_cast<int>(big_lines.size()));
            big_lines += JsonlLogger::line_text(e);
            testkit::run(logger.on_event(e));
        }
        EXPECT_TRUE(eventually([&] { return read_file(logger.file_for(big)).size() >= (std::size_t{32} << 10); }));
        const std::string written = read_file(logger.file_for(big));
        EXPECT_EQ(big_lines.substr(0, written.size()), written);  // whole lines, in order
        EXPECT_LT(written.size(), big_lines.size());
        EXPECT_FALSE(std::filesystem::exists(logger.file_for(small)));
    }
    EXPECT_EQ(read_file(today_file(dir.path(), big.short_str())), big_lines);
    EXPECT_EQ(read_file(today_file(dir.path(), small.short_str())), JsonlLogger::line_text(lone));
}

// Processes emitting at the same time on several threads, with their own
// and global syncs and the linger's flushes among them: each file holds its
// process's lines in the order they were emitted.
TEST(JsonlLogger, EachFileKeepsItsOrderUnderConcurrentEmitters) {
    TempDir dir;
    constexpr unsigned kProcesses = 8;
    constexpr int kLines = 300;
    std::vector<std::string> expected(kProcesses);
    for (unsigned p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kLines; ++i) expected[p] += JsonlLogger::line_text(piece(pid_no(p + 1), i));
    {
        JsonlLogger::Options options;
        options.linger = std::chrono::milliseconds(1);
        JsonlLogger logger(dir.path(), options);
        boost::asio::io_context io;
        for (unsigned p = 0; p < kProcesses; ++p) {
            boost::asio::co_spawn(
                io,
                [&logger, p]() -> boost::asio::awaitable<void> {
                    const Pid pid = pid_no(p + 1);
                    for (int i = 0; i < kLines; ++i) {
                        co_await logger.on_event(piece(pid, i));
                        if (i % 17 == 0) co_await logger.sync_process(pid);
                        if (i % 101 == 50) co_await logger.sync();
                    }
                },
                boost::asio::detached);
        }
        run_on_four_threads(io);
    }
    expect_numbered_files(dir.path(), expected);
}

// More processes than the writer keeps files open for: eight written every
// other round and a new one every round. The least recently written files
// are closed, so none of the eight is ever opened twice.
TEST(JsonlLogger, PastItsCapTheWriterClosesTheLeastRecentlyWrittenFiles) {
    TempDir dir;
    auto options = held();
    options.open_files = 16;
    constexpr unsigned kRounds = 40;
    std::map<unsigned, std::string> expected;
    {
        JsonlLogger logger(dir.path(), options);
        for (unsigned round = 0; round < kRounds; ++round) {
            std::vector<unsigned> writing = {100 + round};
            for (unsigned h = 0; h < 4; ++h) writing.push_back(round % 2 ? 4 + h : h);
            for (const unsigned p : writing)
                for (int i = 0; i < 2; ++i) {
                    const KernelEvent e = piece(pid_no(p + 1), static_cast<int>(round) * 2 + i);
                    expected[p] += JsonlLogger::line_text(e);
                    testkit::run(logger.on_event(e));
                }
            testkit::run(logger.sync());
            EXPECT_LE(logger.file_stats().open, 16u) << round;
        }
        EXPECT_EQ(logger.file_stats().opened, 8 + kRounds);  // each file once
    }
    for (const auto& [p, lines] : expected)
        EXPECT_EQ(read_file(today_file(dir.path(), pid_no(p + 1).short_str())), lines) << p;
}

// A file not written for a while is closed, on an otherwise idle logger too.
TEST(JsonlLogger, IdleFilesAreClosed) {
    TempDir dir;
    auto options = held();
    options.idle_close = std::chrono::milliseconds(40);
    JsonlLogger logger(dir.path(), options);
    const KernelEvent first = piece(kPid, 1), second = piece(kPid, 2);
    testkit::run(logger.on_event(first));
    testkit::run(logger.sync_process(kPid));
    EXPECT_EQ(logger.file_stats().opened, 1u);
    EXPECT_TRUE(eventually([&] { return logger.file_stats().open == 0; }));
    testkit::run(logger.on_event(second));
    testkit::run(logger.sync_process(kPid));
    EXPECT_EQ(logger.file_stats().opened, 2u);
    EXPECT_EQ(read_file(logger.file_for(kPid)), JsonlLogger::line_text(first) + JsonlLogger::line_text(second));
}

// When the process runs short of descriptors the writer closes every file
// it keeps, and for a while after holds none between two writes; the lines
// all reach their files.
TEST(JsonlLogger, FilesCloseWhenTheProcessRunsShortOfDescriptors) {
    TempDir dir;
    std::map<unsigned, std::string> expected;
    JsonlLogger logger(dir.path(), held());
    const auto write = [&](unsigned from, unsigned to) {
        for (unsigned p = from; p < to; ++p) {
            const KernelEvent e = piece(pid_no(p + 1), static_cast<int>(p));
            expected[p] += JsonlLogger::line_text(e);
            testkit::run(logger.on_event(e));
        }
        testkit::run(logger.sync());
    };
    write(0, 8);
    ASSERT_EQ(logger.file_stats().open, 8u);
    EXPECT_GE(platform::release_idle_descriptors(), 1u);
    EXPECT_TRUE(eventually([&] { return logger.file_stats().open == 0; }));
    write(4, 12);
    EXPECT_EQ(logger.file_stats().open, 0u);
    EXPECT_EQ(logger.file_stats().opened, 16u);
    for (const auto& [p, lines] : expected)
        EXPECT_EQ(read_file(today_file(dir.path(), pid_no(p + 1).short_str())), lines) << p;
}

// The files kept open follow the process's descriptor limit.
TEST(JsonlLogger, TheOpenFilesCapIsAQuarterOfTheDescriptorLimit) {
    const std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> cases = {
        {std::nullopt, 256}, {0, 64}, {100, 64}, {1024, 256}, {20000, 5000}, {1u << 20, 8192},
    };
    for (const auto& [limit, files] : cases) EXPECT_EQ(jsonl::open_files_for(limit), files) << limit.value_or(0);
}

// A piece is kept at once while that hands nothing over; the one that would
// hand its process's lines over is left to on_turn_event, which does, and
// every line reaches the file in order.
TEST(JsonlLogger, APieceIsKeptAtOnceUntilItWouldHandTheLinesOver) {
    TempDir dir;
    JsonlLogger logger(dir.path(), held());
    const Pid a = pid_no(0xa);
    std::string lines;
    int n = 0;
    for (; n < 100000; ++n) {
        const KernelEvent e = piece(a, n);
        if (!logger.take_turn_event_now(e)) break;
        lines += JsonlLogger::line_text(e);
    }
    ASSERT_GT(n, 100);  // many pieces before their lines are handed over
    ASSERT_LT(n, 100000);
    EXPECT_FALSE(std::filesystem::exists(logger.file_for(a)));  // nothing was handed over
    const KernelEvent left = piece(a, n);
    lines += JsonlLogger::line_text(left);
    testkit::run(logger.on_turn_event(left));
    EXPECT_TRUE(eventually([&] { return read_file(logger.file_for(a)) == lines; }));

    // Another process's lines are its own; a line larger than the hand-over is never kept at once.
    const Pid b = pid_no(0xb);
    const KernelEvent large = events::Token{{std::string(64 * 1024, 'x'), false}, b, std::string("s"), {}, kTime};
    EXPECT_FALSE(logger.take_turn_event_now(large));
    EXPECT_TRUE(logger.take_turn_event_now(piece(b, 0)));
    testkit::run(logger.sync_process(b));
    EXPECT_EQ(read_file(logger.file_for(b)), JsonlLogger::line_text(piece(b, 0)));
}

// A round's pieces are kept without the lock, in the round's own room, and
// keep their place among the process's other lines: another line of it, a
// sync and the end of the round each take what the room holds first. A
// piece the full room cannot hold is left to on_turn_event, which takes the
// room's lines before its own.
TEST(JsonlLogger, ARoundsPiecesKeepTheirPlaceAmongTheProcesssOtherLines) {
    TempDir dir;
    JsonlLogger logger(dir.path(), held());
    const Pid a = pid_no(0xa), b = pid_no(0xb);
    std::string lines_a, lines_b;
    int n = 0;
    const auto take = [&](KernelListener::TurnPieces& round, const Pid& pid, std::string& lines) {
        const KernelEvent e = piece(pid, n++);
        if (!round.take(e)) return false;
        lines += JsonlLogger::line_text(e);
        return true;
    };
    {
        auto round = logger.turn_pieces(a);
        ASSERT_NE(round, nullptr);
        auto other = logger.turn_pieces(b);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(take(*round, a, lines_a));
            ASSERT_TRUE(take(*other, b, lines_b));
        }
        const KernelEvent between = piece(a, n++);
        lines_a += JsonlLogger::line_text(between);
        testkit::run(logger.on_event(between));
        ASSERT_TRUE(take(*round, a, lines_a));
        sync_alone(logger, a, lines_a, b);

        int kept = 0;
        while (take(*round, a, lines_a)) ++kept;
        EXPECT_GT(kept, 20);  // the room holds many lines
        const KernelEvent left = piece(a, n - 1);  // the one the room refused
        lines_a += JsonlLogger::line_text(left);
        testkit::run(logger.on_turn_event(left));
        ASSERT_TRUE(take(*round, a, lines_a));  // room again
        testkit::run(logger.sync_process(a));
        EXPECT_EQ(read_file(logger.file_for(a)), lines_a);
        ASSERT_TRUE(take(*round, a, lines_a));
    }
    // The rounds ended: what they held is pending, and goes with the next sync.
    sync_both(logger, a, lines_a, b, lines_b);
}

// A round's lines nobody syncs reach their file within about the linger,
// the round still running, whether the flusher waited for other lines when
// the round began or for none, and so do those of a later quiet spell.
TEST(JsonlLogger, ARoundsLinesNobodySyncsArriveAnyway) {
    TempDir dir;
    JsonlLogger logger(dir.path());
    const Pid a = pid_no(0xa), b = pid_no(0xb);
    const KernelEvent before = piece(b, 0);
    testkit::run(logger.on_event(before));  // the flusher waits for these
    auto round = logger.turn_pieces(a);
    std::string lines;
    for (int i = 0; i < 4; ++i) {
        const KernelEvent e = piece(a, i);
        ASSERT_TRUE(round->take(e));
        lines += JsonlLogger::line_text(e);
    }
    EXPECT_TRUE(eventually([&] { return read_file(logger.file_for(a)) == lines; })) << read_file(logger.file_for(a));
    EXPECT_EQ(read_file(logger.file_for(b)), JsonlLogger::line_text(before));
    const KernelEvent late = piece(a, 99);
    ASSERT_TRUE(round->take(late));
    lines += JsonlLogger::line_text(late);
    EXPECT_TRUE(eventually([&] { return read_file(logger.file_for(a)) == lines; }));
}

// Rounds of several processes taking pieces on several threads, with the
// processes' other lines, their syncs, global syncs and the linger's flushes
// among them: each file holds its process's lines in the order they came.
TEST(JsonlLogger, EachFileKeepsItsOrderWithRoundsOnConcurrentThreads) {
    TempDir dir;
    constexpr unsigned kProcesses = 8;
    constexpr int kLines = 2000;
    std::vector<std::string> expected(kProcesses);
    {
        JsonlLogger::Options options;
        options.linger = std::chrono::milliseconds(1);
        JsonlLogger logger(dir.path(), options);
        boost::asio::io_context io;
        for (unsigned p = 0; p < kProcesses; ++p) {
            boost::asio::co_spawn(
                io,
                [&logger, &expected, p]() -> boost::asio::awaitable<void> {
                    const Pid pid = pid_no(p + 1);
                    auto round = logger.turn_pieces(pid);
                    for (int i = 0; i < kLines; ++i) {
                        const KernelEvent e = piece(pid, i);
                        expected[p] += JsonlLogger::line_text(e);
                        if (i % 13 == 0)
                            co_await logger.on_event(e);
                        else if (!round->take(e))
                            co_await logger.on_turn_event(e);
                        if (i % 97 == 0) co_await logger.sync_process(pid);
                        if (i % 389 == 50) co_await logger.sync();
                        if (i % 500 == 499) round = logger.turn_pieces(pid);  // the next round
                    }
                },
                boost::asio::detached);
        }
        run_on_four_threads(io);
    }
    expect_numbered_files(dir.path(), expected);
}
