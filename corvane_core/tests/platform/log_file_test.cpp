// A log file opened with room: appends overwrite zero bytes written ahead of
// them, the room is made again when it runs out, a cut says where the data
// ends, and a disk without space for the room still takes the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/platform/log_file.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using platform::LogFile;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool only_zeros(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

TEST(LogFileRoom, AppendsGoBeforeTheZeroBytesKeptAheadOfThem) {
    testkit::TempDir dir;
    const auto path = dir.path() / "journal";
    constexpr std::size_t kRoom = 4096;
    auto file = LogFile::open_with_room(path, kRoom);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("first "));
    ASSERT_TRUE(file->append("second"));
    EXPECT_EQ(file->size(), 12u);
    std::string content = read_file(path);
    ASSERT_EQ(content.size(), 6u + kRoom);  // made at the first append, used by the second
    EXPECT_EQ(content.substr(0, 12), "first second");
    EXPECT_TRUE(only_zeros(std::string_view(content).substr(12)));
    const std::size_t made = content.size();

    // More than the room holds: made again behind the new data.
    const std::string big(3 * kRoom, 'x');
    ASSERT_TRUE(file->append(big));
    ASSERT_TRUE(file->sync_data());
    content = read_file(path);
    EXPECT_GT(content.size(), made);
    EXPECT_EQ(content.substr(12, big.size()), big);
    EXPECT_EQ(content.size(), 12 + big.size() + kRoom);
    EXPECT_TRUE(only_zeros(std::string_view(content).substr(12 + big.size())));
    EXPECT_EQ(file->read_all(), content);
}

TEST(LogFileRoom, AReopenedFileGoesOnWhereACutSaysItsDataEnds) {
    testkit::TempDir dir;
    const auto path = dir.path() / "journal";
    {
        auto file = LogFile::open_with_room(path, 1024);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("kept"));
    }
    auto file = LogFile::open_with_room(path, 1024);
    ASSERT_TRUE(file);
    // Opened, it takes the whole file for its data: its reader says where
    // the data ends.
    EXPECT_EQ(file->size(), read_file(path).size());
    ASSERT_TRUE(file->truncate(4));
    EXPECT_EQ(file->size(), 4u);
    ASSERT_TRUE(file->append(" and more"));
    const std::string content = read_file(path);
    EXPECT_EQ(content.substr(0, 13), "kept and more");
    EXPECT_TRUE(only_zeros(std::string_view(content).substr(13)));

    ASSERT_TRUE(file->truncate(0));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    ASSERT_TRUE(file->append("anew"));
    EXPECT_EQ(read_file(path).substr(0, 4), "anew");
}

TEST(LogFileRoom, BytesTakenBackBecomeRoomAgain) {
    testkit::TempDir dir;
    const auto path = dir.path() / "journal";
    auto file = LogFile::open_with_room(path, 1024);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("safe"));
    ASSERT_TRUE(file->append("not synced"));
    const std::size_t made = read_file(path).size();
    ASSERT_TRUE(file->take_back(4));
    EXPECT_EQ(file->size(), 4u);
    std::string content = read_file(path);
    EXPECT_EQ(content.size(), made);  // the room's blocks stay the file's
    EXPECT_EQ(content.substr(0, 4), "safe");
    EXPECT_TRUE(only_zeros(std::string_view(content).substr(4)));
    ASSERT_TRUE(file->append(" again"));
    EXPECT_EQ(read_file(path).substr(0, 10), "safe again");
}

TEST(LogFileRoom, ADiskWithoutSpaceForTheRoomStillTakesTheData) {
    auto disk = testkit::SmallDisk::mount(256u * 1024);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    auto file = LogFile::open_with_room(disk->file("journal"), 64u << 20);
    ASSERT_TRUE(file);
    const std::string data(10000, 'r');
    ASSERT_TRUE(file->append(data));
    ASSERT_TRUE(file->append(data));
    ASSERT_TRUE(file->sync_data());
    const std::string content = read_file(disk->file("journal"));
    ASSERT_GE(content.size(), 2 * data.size());
    EXPECT_EQ(content.substr(0, 2 * data.size()), data + data);
    EXPECT_TRUE(only_zeros(std::string_view(content).substr(2 * data.size())));

    // A full disk: the append fails, as without room.
    disk->fill();
    const std::string more(content.size() + (1u << 20), 'm');
    platform::FsError error;
    EXPECT_FALSE(file->append(more, &error));
    EXPECT_NE(error.code, 0);
}

}  // namespace
