/*
 * Prepares database files in the states recovery code meets: one with a damaged write-ahead log,
 * and one held open by a child process. Both turn checkpoints off so that the written rows stay in
 * the log.
 */
#include "store_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child_process.hpp"
#include "corvane/duckdb/connection.hpp"

namespace corvane::testkit {

void make_corrupt_wal(const std::string& path, const std::string& sql) {
    {
        auto conn = duckdb::connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        auto r = conn->execute_batch("PRAGMA disable_checkpoint_on_shutdown; SET wal_autocheckpoint = '1GB'; " + sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // The connection is closed by now, so nothing else writes the log while it is damaged.
    const std::string wal = path + ".wal";
    ASSERT_TRUE(std::filesystem::exists(wal));
    const auto size = std::filesystem::file_size(wal);
    std::fstream f(wal, std::ios::in | std::ios::out | std::ios::binary);
    // Opening with in and out keeps the content: a 1000-byte log has bytes 500 to 563 overwritten.
    f.seekp(static_cast<std::streamoff>(size / 2));
    const std::string junk(64, '\xAB');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

namespace {

const bool kHoldDbRegistered = register_child_mode(kHoldDbMode, [](const std::string& path) {
    auto conn = duckdb::connect(path);
    if (!conn.ok()) {
        child_say("error " + conn.error());
        return;
    }
    auto r = conn->execute_batch(
        "PRAGMA disable_checkpoint_on_shutdown; SET wal_autocheckpoint = '1GB'; "
        "CREATE TABLE IF NOT EXISTS held(x INTEGER); INSERT INTO held VALUES (1)");
    child_say(r.ok() ? "ready" : "error " + r.error());
    // pause returns after a handled signal, so the loop keeps conn open until the process is
    // killed.
    for (;;) ::pause();
});

}  // namespace
}  // namespace corvane::testkit
