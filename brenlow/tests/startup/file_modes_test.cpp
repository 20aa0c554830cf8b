// The real server started under umask 022, as a service is: the stores, logs
// and data it makes are its user's only, the stores it finds are made so,
// and what the operator made keeps its mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/file_mode.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using corvane::testkit::mode_of;
using FileModes = ServerFixture;

}  // namespace

TEST_F(FileModes, StoresLogsAndDataAreTheServersUserOnlyUnderAnyUmask) {
    corvane::testkit::FakeChatServer model;
    model.enqueue_text({"<ANSWER>\n", "Fine."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n"
                                    "logging:\n  filter: warn\n  duckdb_path: old/events.db\n");
    std::map<fs::path, unsigned> operators;
    {
        // The server is started from the test process, with its umask.
        corvane::testkit::ScopedUmask mask(022);
        // A store an earlier server left readable, in a folder the operator made.
        fs::create_directories(dir.path() / "old");
        ASSERT_TRUE(corvane::duckdb::connect((dir.path() / "old/events.db").string()).ok());
        write("old/events.db.dead-letter.jsonl", "{}\n");
        write("old/notes.txt", "the operator's");
        for (const char* name : {"old", "old/notes.txt", "config", "config/server.yaml"})
            operators[name] = mode_of(dir.path() / name);
        ASSERT_EQ(mode_of(dir.path() / "old/events.db"), 0644u);
        auto server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        ChatClient chat(port, R"({"model":"helper","session":"modes","messages":[{"role":"user","content":"hi"}]})");
        ASSERT_EQ(chat.status(30s), 200);
        EXPECT_NE(chat.rest(30s).find("event: done"), std::string::npos);
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
    }

    for (const char* name : {"logs/messages.db", "logs/messages.db.journal", "logs/users.db",
                             "logs/access.db", "logs/access.jsonl", "data/web_user_secret", "old/events.db",
                             "old/events.db.dead-letter.jsonl", "old/events.db.journal"})
        EXPECT_EQ(mode_of(dir.path() / name), 0600u) << name;
    std::size_t files = 0, process_logs = 0;
    for (const char* top : {"logs", "data"}) {
        EXPECT_EQ(mode_of(dir.path() / top), 0700u) << top;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / top)) {
            ++files;
            if (entry.path().filename().string().starts_with("process-")) ++process_logs;
            EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        }
    }
    EXPECT_GT(files, 8u);
    EXPECT_GE(process_logs, 1u);
    for (const auto& [name, mode] : operators) EXPECT_EQ(mode_of(dir.path() / name), mode) << name;
}
