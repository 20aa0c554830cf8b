// The trace files' day folders, their bound, and their retention.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/platform/clock.hpp"
#include "jsonl_logger/trace_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::jsonl;
using testkit::TempDir;

namespace trace_files_test {

namespace fs = std::filesystem;
using std::chrono::sys_days;

// A fixed day, passed in as an argument, lets the expected folder names be written out as
// literals; the day after it is 2027-01-03.
constexpr sys_days kDay = sys_days{std::chrono::year{2027} / 1 / 2};

std::string read_file(const fs::path& p) {
    // Binary mode keeps the bytes as they are on disk, so a comparison also checks the line ends.
    // A file that can't be opened reads as an empty string rather than failing here.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
    // An output stream makes no directories, so the parents must exist before the file is opened.
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the next step looks at the file. Existing content is replaced.
    std::ofstream(p, std::ios::binary) << text;
}

// The names below `dir`, relative to it.
std::set<std::string> names_below(const fs::path& dir) {
    std::set<std::string> out;
    // The iterator does not follow directory links by default, so a linked folder adds its own
    // name and nothing from behind it.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(dir).string());
    return out;
}

TEST(TraceFiles, FolderNamesSortByDayThenNumber) {
    EXPECT_EQ(folder_name({kDay, 1}), "2027-01-02");
    EXPECT_EQ(folder_name({kDay, 2}), "2027-01-02.002");
    EXPECT_EQ(folder_name({kDay, 999}), "2027-01-02.999");
    // Parsing has to give back the same day and number, including number 1, which is written
    // without a suffix.
    for (const auto& folder : {DayFolder{kDay, 1}, DayFolder{kDay, 2}, DayFolder{kDay, 999}})
        EXPECT_EQ(parse_folder_name(folder_name(folder)), folder);
    // The first name is a prefix of the second, so plain string order puts the unnumbered folder
    // before ".002".
    EXPECT_LT(folder_name({kDay, 1}), folder_name({kDay, 2}));
    // "2027-01-02.999" and "2027-01-03" first differ at the last digit of the day, so the suffix
    // has no say in the order between days.
    EXPECT_LT(folder_name({kDay, 999}), folder_name({kDay + std::chrono::days{1}, 1}));
    // Number 1 has just one spelling, so ".001" is refused along with ".1", which lacks the three
    // digits. 2027-02-30 has the right shape but is no calendar day.
    for (const char* bad : {"2027-01-02.1", "2027-01-02.001", "2027-02-30", "2027-1-02", "traces", "2027-01-02.0a2", ""})
        EXPECT_FALSE(parse_folder_name(bad).has_value()) << bad;
    // The whole name must match: a rotated file, with ".1" after the extension, yields no pid.
    EXPECT_EQ(pid_of_file("process-ab12cd34.jsonl"), std::optional<std::string_view>("ab12cd34"));
    EXPECT_FALSE(pid_of_file("process-ab12cd34.jsonl.1").has_value());
}

// A folder holds `bound` processes' files; the next one opens the day's
// next folder, a process with a file in the full one keeps writing there,
// and a new day starts its own folder.
TEST(TraceFiles, AFullFolderContinuesInTheDaysNextAndADayHasItsOwn) {
    TempDir dir;
    const fs::path traces = dir.path() / "traces";
    TraceFolders folders(dir.path(), 2);
    EXPECT_EQ(folders.file_for("aaaa0001", kDay), traces / "2027-01-02" / "process-aaaa0001.jsonl");
    EXPECT_EQ(folders.file_for("aaaa0002", kDay), traces / "2027-01-02" / "process-aaaa0002.jsonl");
    // Asking again gives the same path and takes no further place. No file has been written so
    // far, so the bound of 2 counts the names this object has handed out, not just files on disk.
    EXPECT_EQ(folders.file_for("aaaa0001", kDay), traces / "2027-01-02" / "process-aaaa0001.jsonl");
    EXPECT_EQ(folders.peek("aaaa0003", kDay), traces / "2027-01-02.002" / "process-aaaa0003.jsonl");
    EXPECT_FALSE(fs::exists(traces / "2027-01-02.002"));  // a look makes nothing
    EXPECT_EQ(folders.file_for("aaaa0003", kDay), traces / "2027-01-02.002" / "process-aaaa0003.jsonl");
    EXPECT_TRUE(fs::is_directory(traces / "2027-01-02.002"));
    const auto next_day = kDay + std::chrono::days{1};
    EXPECT_EQ(folders.file_for("aaaa0003", next_day), traces / "2027-01-03" / "process-aaaa0003.jsonl");

    // A later run finds the day's last folder and what it holds.
    write_file(traces / "2027-01-02.002" / "process-aaaa0003.jsonl", "x\n");
    // The new object knows only what is on disk. It continues in the day's highest folder, ".002",
    // though no file was ever written to the first one. That folder holds aaaa0003, aaaa0004
    // brings it to the bound of 2, and aaaa0005 therefore opens ".003".
    TraceFolders again(dir.path(), 2);
    EXPECT_EQ(again.file_for("aaaa0003", kDay), traces / "2027-01-02.002" / "process-aaaa0003.jsonl");
    EXPECT_EQ(again.file_for("aaaa0004", kDay), traces / "2027-01-02.002" / "process-aaaa0004.jsonl");
    write_file(traces / "2027-01-02.002" / "process-aaaa0004.jsonl", "x\n");
    EXPECT_EQ(again.file_for("aaaa0005", kDay), traces / "2027-01-02.003" / "process-aaaa0005.jsonl");

    // A folder removed from outside is made again.
    fs::remove_all(traces);
    // After forget() the number comes from the disk again: with the tree gone, the next process
    // gets the unnumbered folder and not ".003".
    again.forget();
    EXPECT_EQ(again.file_for("aaaa0006", kDay), traces / "2027-01-02" / "process-aaaa0006.jsonl");
    EXPECT_TRUE(fs::is_directory(traces / "2027-01-02"));
}

TEST(TraceFiles, TheLogsDirectoryItselfIsNeverMade) {
    TempDir dir;
    TraceFolders folders(dir.path() / "missing");
    platform::FsError err;
    (void)folders.file_for("aaaa0001", kDay, &err);
    // The failure arrives through the out parameter, and the returned path is ignored. Day folders
    // are made on demand, but only below a logs directory that already exists.
    EXPECT_TRUE(err.not_found) << err.message;
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// The logger's lines of a process go to its file in today's folder, which
// a JSONL logger finds with the old flat file.
TEST(TraceFiles, TheLoggersLinesLandInTodaysFolder) {
    TempDir dir;
    // The file name carries the first eight hex digits of the pid, here 0a1b2c3d.
    const Pid pid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
    write_file(dir.path() / "process-0a1b2c3d.jsonl", "old\n");
    const KernelEvent event = events::TurnStart{pid, std::string("s"), {}, 1, platform::utc_now()};
    {
        // The inner scope destroys the logger before the file is read, and sync() runs after the
        // event has been handed over.
        JsonlLogger logger(dir.path());
        testkit::run(logger.on_event(event));
        testkit::run(logger.sync());
    }
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const fs::path file = dir.path() / "traces" / folder_name({today, 1}) / "process-0a1b2c3d.jsonl";
    EXPECT_EQ(read_file(file), JsonlLogger::line_text(event));
    // The vectors are compared in order: the flat file comes first, then the one in the day
    // folder.
    EXPECT_EQ(trace_files_of(dir.path(), "0a1b2c3d"),
              (std::vector<fs::path>{dir.path() / "process-0a1b2c3d.jsonl", file}));
}

// A tree of traces: two expired days (one in two folders), today's folder,
// old and new flat files, and what is not the logger's.
struct Tree {
    TempDir dir;
    TempDir outside;
    // Members are initialised in declaration order: this path needs `dir`, and `today_name` needs
    // `today`, so they must stay below those.
    fs::path traces = dir.path() / "traces";
    sys_days today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::string today_name = folder_name({today, 1});

    Tree() {
        for (int i = 0; i < 3; ++i) write_file(traces / "2026-01-01" / file_name("aaaa000" + std::to_string(i)), "x\n");
        for (int i = 0; i < 2; ++i) write_file(traces / "2026-01-01.002" / file_name("bbbb000" + std::to_string(i)), "x\n");
        write_file(traces / "2026-01-02" / file_name("cccc0000"), "x\n");
        // pid_of_file() refuses this name, yet the file has to go with its expired day, or the
        // folder could not be removed.
        write_file(traces / "2026-01-02" / "process-cccc0000.jsonl.1", "rotated\n");
        write_file(traces / today_name / file_name("dddd0000"), "x\n");
        write_file(dir.path() / file_name("eeee0000"), "old flat\n");
        // A flat file has no day in its path, so its last write time decides: 400 days is past the
        // 30-day cutoff used below, while ffff0000 has just been written and stays.
        fs::last_write_time(dir.path() / file_name("eeee0000"), fs::file_time_type::clock::now() - std::chrono::days{400});
        write_file(dir.path() / file_name("ffff0000"), "new flat\n");
        write_file(dir.path() / "access.jsonl", "{}\n");
        // Just as old as the expired flat file, but its name is not that of a process file, so age
        // alone must not remove it.
        fs::last_write_time(dir.path() / "access.jsonl", fs::file_time_type::clock::now() - std::chrono::days{400});
        // Links into somewhere else: removed as links, never followed.
        write_file(outside.path() / "kept.txt", "kept\n");
        // This name matches a process file, so following the folder link below would delete it.
        write_file(outside.path() / "process-9999aaaa.jsonl", "kept\n");
        fs::create_symlink(outside.path() / "kept.txt", traces / "2026-01-02" / "link.txt");
        // The link bears the name of an expired day, but it is not a real folder: the link itself
        // stays in place, unlike link.txt inside a real day folder.
        fs::create_symlink(outside.path(), traces / "2026-01-03");
        // A folder the logger did not make keeps its day folder.
        write_file(traces / "2026-01-04" / "mine" / "note.txt", "x\n");
        write_file(traces / "2026-01-04" / file_name("gggg0000"), "x\n");
        // The file name matches, but "notes" is not a day, so nothing in it expires.
        write_file(traces / "notes" / file_name("hhhh0000"), "x\n");
    }
};

TEST(TraceRetention, RoundsAreBoundedAndSayWhetherMoreRemains) {
    Tree tree;
    const auto cutoff = std::chrono::system_clock::now() - std::chrono::days{30};
    std::uint64_t removed = 0;
    int rounds = 0;
    for (;; ++rounds) {
        // The loop otherwise ends only when `more` is false, so this stops a removal that makes no
        // progress.
        ASSERT_LT(rounds, 20);
        auto round = remove_expired_traces(tree.dir.path(), cutoff, 3);
        ASSERT_TRUE(round.ok()) << round.error();
        EXPECT_LE(round->removed, 3u);
        removed += round->removed;
        if (!round->more) break;
        // Only a round that used up its limit may report more work.
        EXPECT_EQ(round->removed, 3u);
    }
    // The last round breaks before the increment, so `rounds` counts only full ones. The 13
    // removals make four rounds of 3 and a last one of 1.
    EXPECT_GE(rounds, 3);
    // 3 + 2 + 2 files and the link, 3 folders, 1 file of 2026-01-04, 1 old flat file.
    EXPECT_EQ(removed, 3u + 2u + 3u + 3u + 1u + 1u);
    EXPECT_EQ(names_below(tree.dir.path()),
              (std::set<std::string>{"traces", "traces/" + tree.today_name,
                                     "traces/" + tree.today_name + "/process-dddd0000.jsonl", "process-ffff0000.jsonl",
                                     "access.jsonl", "traces/2026-01-03", "traces/2026-01-04",
                                     "traces/2026-01-04/mine", "traces/2026-01-04/mine/note.txt", "traces/notes",
                                     "traces/notes/process-hhhh0000.jsonl"}));
    EXPECT_EQ(read_file(tree.outside.path() / "kept.txt"), "kept\n");
    EXPECT_EQ(read_file(tree.outside.path() / "process-9999aaaa.jsonl"), "kept\n");
    // Nothing is left to do.
    auto last = remove_expired_traces(tree.dir.path(), cutoff);
    // What was kept, such as 2026-01-04 with its foreign folder, does not count as remaining work,
    // so a caller looping on `more` comes to an end.
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->removed, 0u);
    EXPECT_FALSE(last->more);
}

TEST(TraceRetention, ADayExpiresOnlyOnceItEndedAtTheCutoff) {
    Tree tree;
    // 2026-01-02 ends at 2026-01-03T00:00Z: a cutoff a second before keeps it.
    const auto end = std::chrono::sys_days{std::chrono::year{2026} / 1 / 3};
    auto round = remove_expired_traces(tree.dir.path(), end - std::chrono::seconds(1));
    ASSERT_TRUE(round.ok());
    EXPECT_FALSE(round->more);
    EXPECT_FALSE(fs::exists(tree.traces / "2026-01-01"));
    EXPECT_FALSE(fs::exists(tree.traces / "2026-01-01.002"));
    EXPECT_TRUE(fs::exists(tree.traces / "2026-01-02" / file_name("cccc0000")));
    // The boundary is inclusive: a cutoff exactly at the end of the day already expires it.
    round = remove_expired_traces(tree.dir.path(), end);
    ASSERT_TRUE(round.ok());
    EXPECT_FALSE(fs::exists(tree.traces / "2026-01-02"));
}

TEST(TraceRetention, AFolderWithoutTracesIsNothingToDo) {
    const auto now = std::chrono::system_clock::now();
    TempDir dir;
    auto round = remove_expired_traces(dir.path() / "nothing", now);
    // A missing logs directory is a success with nothing removed, not an error.
    ASSERT_TRUE(round.ok());
    EXPECT_EQ(round->removed, 0u);
    EXPECT_FALSE(round->more);
}

TEST(TraceRetention, ALinkedTracesFolderIsNotFollowed) {
    Tree tree;
    TempDir logs;
    fs::create_symlink(tree.traces, logs.path() / "traces");
    // With the cutoff at the present, the tree's old days are expired, so a count of zero can only
    // come from leaving the link alone.
    auto round = remove_expired_traces(logs.path(), std::chrono::system_clock::now());
    ASSERT_TRUE(round.ok());
    EXPECT_EQ(round->removed, 0u);
    EXPECT_TRUE(fs::exists(tree.traces / "2026-01-01" / file_name("aaaa0000")));
}

}  // namespace trace_files_test
