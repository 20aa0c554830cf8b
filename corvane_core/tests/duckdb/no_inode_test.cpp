// A store whose disk has no inode left (no file can be made, every file that
// exists can still grow) while rows keep coming and its database passes
// checkpoints: it recovers by itself once inodes are free, as it does from a
// full disk, and every row its journal acknowledged is in the database,
// whether the store is opened again after the fault or during it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

constexpr std::size_t kText = 4096;  // a message: a thousand of them pass the journal's checkpoint size

std::string text_of(std::uint64_t n) {
    std::string out = "message " + std::to_string(n) + " ";
    while (out.size() < kText) out += static_cast<char>('a' + (out.size() * 7 + n) % 26);
    return out;
}

// Queues `n` messages from `first` on in scope session:s and waits until
// the journal has them on the disk; false when it could not keep them.
bool queue_messages(MessageStore& store, std::uint64_t first, std::uint64_t n) {
    return testkit::run([&]() -> boost::asio::awaitable<bool> {
        for (std::uint64_t i = first; i < first + n; ++i)
            if (!(co_await store.append_queued("session:s", "user", "message", text_of(i), std::nullopt)).ok())
                co_return false;
        co_return (co_await store.sync()).ok();
    }());
}

std::int64_t messages_held(const std::string& path) {
    auto conn = duckdb::connect(path);
    EXPECT_TRUE(conn.ok()) << conn.error();
    if (!conn.ok()) return -1;
    auto n = conn->query_count("SELECT COUNT(DISTINCT content) FROM messages WHERE scope = 'session:s'");
    EXPECT_TRUE(n.ok()) << n.error();
    auto all = conn->query_count("SELECT COUNT(*) FROM messages WHERE scope = 'session:s'");
    EXPECT_EQ(n.ok() ? n.value() : -1, all.ok() ? all.value() : -2) << "a message is there twice";
    return n.ok() ? n.value() : -1;
}

}  // namespace

class NoInodeLeft : public ::testing::TestWithParam<bool> {};

// Param: the store is opened again while the disk still has no inode (a
// restart during the fault) rather than after the fault.
TEST_P(NoInodeLeft, TheStoreRecoversByItselfAndTheJournalsRowsAreAllThereAtTheNextOpen) {
    const bool reopen_during_fault = GetParam();
    auto disk = testkit::SmallDisk::mount(512u << 20, 256);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    duckdb::clear_store_notices();
    const std::string path = disk->file("messages.db");
    std::uint64_t acknowledged = 0;
    {
        auto store = MessageStore::open(path).value();
        ASSERT_TRUE(queue_messages(*store, 0, 200));
        acknowledged = 200;
        store->flush();

        disk->fill_inodes();
        // Rows keep coming: the journal (a file that exists) keeps them,
        // and the database meets the fault when a checkpoint or a write
        // needs a new file.
        for (int round = 0; round < 24; ++round) {
            if (queue_messages(*store, acknowledged, 250)) acknowledged += 250;
            store->flush();
            // What a checkpoint frees (the write-ahead log it deletes) is
            // taken at once, as the other files of a busy server take it.
            disk->fill_inodes();
        }
        EXPECT_TRUE(store->writer_stats().failing);
        if (!reopen_during_fault) {
            disk->free_inodes();
            ASSERT_TRUE(testkit::eventually([&] {
                store->flush();
                return !store->writer_stats().failing && !duckdb::turn_records_blocked().has_value();
            }, std::chrono::seconds(60)))
                << duckdb::turn_records_blocked().value_or("");
            ASSERT_TRUE(queue_messages(*store, acknowledged, 100));
            acknowledged += 100;
            store->flush();
            EXPECT_EQ(messages_held(path), static_cast<std::int64_t>(acknowledged));
        }
    }
    EXPECT_GT(acknowledged, 200u);
    if (reopen_during_fault) {
        {
            // A start while no file can be made yet: the store opens (or
            // says why not) and loses nothing.
            auto during = MessageStore::open(path);
            if (during.ok()) (*during)->flush();
        }
        disk->free_inodes();
    }
    {
        auto again = MessageStore::open(path);
        ASSERT_TRUE(again.ok()) << again.error();
        (*again)->flush();
        EXPECT_FALSE((*again)->writer_stats().failing);
    }
    EXPECT_EQ(messages_held(path), static_cast<std::int64_t>(acknowledged));
    EXPECT_FALSE(std::filesystem::exists(path + ".dead-letter.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(StoreFaults, NoInodeLeft, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OpenedAgainDuringTheFault" : "AfterTheFault"; });
