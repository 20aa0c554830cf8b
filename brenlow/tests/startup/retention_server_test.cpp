// The real server started on a message store with a week of messages past
// their retention: it answers /health and chat turns throughout the purge,
// ends it (its log line says how many went) and stays within the stores'
// memory. The one slow test of the retention (a few seconds of building
// the store, the purge's rounds).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "corvane/duckdb/database.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/store_rows.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using RetentionServer = ServerFixture;

constexpr std::int64_t kExpired = 2'000'000;

// The resident memory of process `pid` in bytes, 0 when unknown.
std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// "done" when the turn ended with its `done` event, else what came instead.
std::string chat_turn(unsigned short port, const std::string& session) {
    ChatClient chat(port, R"({"model":"helper","session":")" + session +
                              R"(","messages":[{"role":"user","content":"hello there"}]})");
    const int status = chat.status(60s);
    if (status != 200) return "status " + std::to_string(status);
    std::string frames;
    while (auto frame = chat.next_frame(60s)) {
        if (frame->starts_with("event: done")) return "done";
        frames += *frame + "\n";
    }
    return frames;
}

}  // namespace

// The store is built and closed cleanly, as by a server stopped for a week:
// the server opens it without checking it again, and its own rounds purge
// the backlog while it serves.
TEST_F(RetentionServer, AWeekOfExpiredMessagesIsPurgedWhileTheServerServes) {
    const auto stores = dir.path() / "logs";
    const std::string messages = (stores / "messages.db").string();
    {
        // The store's own schema, then a week of messages 40 to 33 days old
        // with a dozen index rows each, and a few fresh ones.
        auto store = corvane::MessageStore::open(messages);
        ASSERT_TRUE(store.ok()) << store.error();
        auto conn = (*store)->connection()->lock();
        auto built = conn->execute_batch(
            "INSERT INTO messages (id, scope, role, kind, content, created_at) SELECT nextval('messages_seq'), "
            "'session:old-' || (i // 20), CASE WHEN i % 2 = 0 THEN 'user' ELSE 'assistant' END, 'message', "
            "'a question or an answer of some length, number ' || i, now()::TIMESTAMP - INTERVAL 40 DAY + "
            "(i * 7 * 86400 // " + std::to_string(kExpired) + ") * INTERVAL 1 SECOND FROM range(" +
            std::to_string(kExpired) + ") t(i);"
            "INSERT INTO message_tokens (scope, token, message_id) SELECT m.scope, 'w' || k, m.id FROM messages m, "
            "range(12) r(k);"
            "INSERT INTO messages (id, scope, role, kind, content, created_at) SELECT nextval('messages_seq'), "
            "'session:fresh', 'user', 'message', 'kept', now()::TIMESTAMP FROM range(10);"
            "CHECKPOINT;");
        ASSERT_TRUE(built.ok()) << built.error();
    }
    ASSERT_FALSE(corvane::duckdb::open_in_this_process(messages));
    ASSERT_TRUE(std::filesystem::exists(messages + ".clean"));

    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 5000; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: brenlow=info\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const std::string done = "Message retention: purged " + std::to_string(kExpired) + " expired message(s)";
    // What the server holds once it answers (the sanitizers' own memory
    // included), before the purge's rounds have grown anything.
    const std::uint64_t start = resident_bytes(server->pid());
    std::uint64_t peak = start;
    int turns = 0;
    int healthy = 0;
    const auto finished = [&] { return server->stdout_text().find(done) != std::string::npos ||
                                       server->stderr_text().find(done) != std::string::npos; };
    const auto until = std::chrono::steady_clock::now() + 240s;
    while (!finished() && std::chrono::steady_clock::now() < until) {
        auto answer = http_get(port, "/health");
        ASSERT_TRUE(answer && answer->first == 200) << server->stderr_text();
        ++healthy;
        ASSERT_EQ(chat_turn(port, "during-" + std::to_string(turns % 3)), "done") << server->stderr_text();
        ++turns;
        peak = std::max(peak, resident_bytes(server->pid()));
    }
    ASSERT_TRUE(finished()) << server->stdout_text() << server->stderr_text();
    EXPECT_GE(turns, 1);
    EXPECT_GE(healthy, 1);
    // The purge's rounds stay within what the message store may hold
    // (512 MB): the server grows by no more than that while they run. The
    // sanitizers' own memory (their quarantine of freed blocks, shadow
    // memory) is no part of that, so their build only shows the figure.
#if defined(__SANITIZE_ADDRESS__)
    std::printf("resident memory from %llu to %llu bytes during the purge and %d turns\n",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(peak), turns);
#else
    EXPECT_LT(peak - start, std::uint64_t{512} << 20) << "from " << start << " to " << peak << " after " << turns
                                                       << " turns";
#endif
    ASSERT_EQ(chat_turn(port, "after"), "done");
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();

    const auto left = row_counts(messages, "SELECT CAST(scope LIKE 'session:old-%' AS VARCHAR), COUNT(*) FROM messages GROUP BY 1");
    EXPECT_EQ(left.count("true"), 0u);
    EXPECT_GE(left.at("false"), 10 + 2 * (turns + 1));
    const auto tokens = row_counts(messages, "SELECT 'old', COUNT(*) FROM message_tokens WHERE scope LIKE 'session:old-%'");
    EXPECT_EQ(tokens.at("old"), 0);
}
