// The modes of the server's own files: the process's mask, a file made its
// owner's only with what lies beside it, and the log files it appends to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "corvane/platform/fs.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using testkit::mode_of;

void make(const fs::path& path, unsigned mode, bool folder = false) {
    if (folder) fs::create_directories(path);
    else std::ofstream(path) << "x";
    fs::permissions(path, static_cast<fs::perms>(mode));
}

}  // namespace

TEST(FileModes, TheProcessMaskGainsTheGroupAndOthersAndKeepsWhatItHad) {
    const mode_t before = ::umask(022);
    const std::pair<mode_t, mode_t> cases[] = {{022, 077}, {027, 077}, {0, 077}, {0277, 0277}, {077, 077}};
    for (const auto& [mask, expected] : cases) {
        ::umask(mask);
        platform::keep_new_files_private();
        EXPECT_EQ(::umask(mask), expected) << std::oct << mask;
    }
    ::umask(before);
}

TEST(FileModes, AFileAndWhatLiesBesideItAreMadeTheOwnersOnly) {
    testkit::TempDir dir;
    const fs::path db = dir.path() / "events.db";
    make(db, 0644);
    make(dir.path() / "events.db.wal", 0640);
    make(dir.path() / "events.db.dead-letter.jsonl", 0604);
    make(dir.path() / "events.db.tmp", 0755, true);
    make(dir.path() / "events.db.journal", 0600);
    make(dir.path() / "events.dbx", 0644);     // another name: not beside it
    make(dir.path() / "notes.txt", 0644);
    make(dir.path() / "shared.txt", 0644);
    fs::create_symlink(dir.path() / "shared.txt", dir.path() / "events.db.link");  // a link beside it: left alone
    ASSERT_TRUE(platform::make_private(db, true));
    const std::pair<const char*, unsigned> expected[] = {
        {"events.db", 0600},          {"events.db.wal", 0600},      {"events.db.dead-letter.jsonl", 0600},
        {"events.db.tmp", 0700},      {"events.db.journal", 0600},  {"events.dbx", 0644},
        {"notes.txt", 0644},          {"shared.txt", 0644},
    };
    for (const auto& [name, mode] : expected) EXPECT_EQ(mode_of(dir.path() / name), mode) << name;

    // Alone it changes that file only; a missing one is no error.
    make(dir.path() / "events.db.wal", 0644);
    make(db, 0644);
    ASSERT_TRUE(platform::make_private(db));
    EXPECT_EQ(mode_of(db), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "events.db.wal"), 0644u);
    EXPECT_TRUE(platform::make_private(dir.path() / "missing.db", true));
}

TEST(FileModes, AnAppendedLogIsMadeTheOwnersOnlyAndOneThereKeepsItsMode) {
    testkit::TempDir dir;
    {
        testkit::ScopedUmask mask(022);
        auto made = platform::AppendFile::open(dir.path() / "new.jsonl");
        ASSERT_TRUE(made);
        make(dir.path() / "rotated.jsonl", 0640);  // as logrotate's `create 0640` leaves it
        ASSERT_TRUE(platform::AppendFile::open(dir.path() / "rotated.jsonl"));
    }
    EXPECT_EQ(mode_of(dir.path() / "new.jsonl"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "rotated.jsonl"), 0640u);
}
