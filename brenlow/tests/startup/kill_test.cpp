// The real server killed (SIGKILL) in the middle of a load: every turn whose
// end a client was told of is in the stores once the server has started
// again (it writes what its journals hold and the databases lack), and
// exactly once; a turn is in the stores' reads as soon as its end was told.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "support/store_rows.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using Killed = ServerFixture;


}  // namespace

TEST_F(Killed, EveryReportedTurnIsStored) {
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 4000; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    // Clients run turns back to back, each in its own session, and count the
    // turns whose `done` they saw.
    constexpr int kClients = 12;
    std::mutex mu;
    std::map<std::string, std::int64_t> done;
    std::atomic<int> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string session = "kill-" + std::to_string(c);
            const std::string body = R"({"model":"helper","session":")" + session +
                                     R"(","messages":[{"role":"user","content":"go"}]})";
            while (!stop) {
                ChatClient chat(port, body);
                if (chat.status(10s) != 200) return;
                while (auto frame = chat.next_frame(10s)) {
                    if (frame->starts_with("event: done")) {
                        std::lock_guard lock(mu);
                        ++done[session];
                        ++total;
                        break;
                    }
                }
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (total < 150 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    server->signal(SIGKILL);
    stop = true;
    for (auto& t : clients) t.join();
    server->wait_exit(10s);
    ASSERT_GE(total.load(), 150) << server->stdout_text() << server->stderr_text();

    // The restart writes the journals' rows into the databases.
    auto again = start();
    ASSERT_TRUE(wait_healthy(port, 30s)) << again->stdout_text() << again->stderr_text();
    again->signal(SIGTERM);
    ASSERT_EQ(again->wait_exit(30s), std::optional<int>(0)) << again->stderr_text();

    const auto logs = dir.path() / "logs";
    const auto turn_ends = row_counts(logs / "events.db",
                                  "SELECT session_id, COUNT(*) FROM events WHERE event_type = 'turn_end' "
                                  "GROUP BY session_id");
    const auto rolled_up = row_counts(logs / "events.db", "SELECT session_id, turns FROM session_history");
    const auto messages = row_counts(logs / "messages.db",
                                 "SELECT substr(scope, 9), COUNT(*) FROM messages WHERE scope LIKE 'session:%' "
                                 "GROUP BY scope");
    for (const auto& [session, n] : done) {
        SCOPED_TRACE(session);
        EXPECT_GE(turn_ends.count(session) ? turn_ends.at(session) : 0, n);
        EXPECT_GE(rolled_up.count(session) ? rolled_up.at(session) : 0, n);
        EXPECT_GE(messages.count(session) ? messages.at(session) : 0, 2 * n);  // question and answer
        // Nothing twice: the roll-up agrees with the events it counts, and at
        // most the one turn a client did not hear the end of is extra.
        EXPECT_EQ(rolled_up.count(session) ? rolled_up.at(session) : 0,
                  turn_ends.count(session) ? turn_ends.at(session) : 0);
        EXPECT_LE(turn_ends.count(session) ? turn_ends.at(session) : 0, n + 1);
    }
}

// The sessions API right after a turn's `done`: the turn is in what it reads,
// whether or not the database has taken it from the journal yet.
TEST_F(Killed, ATurnIsReadRightAfterItsEnd) {
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < 5; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: warn\n"
                                    "auth:\n  admin_tokens:\n    ops: tok-ops-0123456789\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
    const std::string body = R"({"model":"helper","session":"read-1","messages":[{"role":"user","content":"go"}]})";
    for (int turn = 1; turn <= 5; ++turn) {
        SCOPED_TRACE(turn);
        ChatClient chat(port, body);
        ASSERT_EQ(chat.status(30s), 200);
        bool ended = false;
        while (auto frame = chat.next_frame(30s))
            if (frame->starts_with("event: done")) {
                ended = true;
                break;
            }
        ASSERT_TRUE(ended);
        auto answer = http_request(port, "GET", "/v1/sessions/read-1", {{"authorization", "Bearer tok-ops-0123456789"}});
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->status, 200) << answer->body;
        const auto detail = nlohmann::json::parse(answer->body);
        EXPECT_EQ(detail["turns"], turn) << answer->body;
        std::size_t stored = 0;  // the stored ends of the session's turns
        for (const auto& e : detail["events"])
            if (e["event_type"] == "turn_end") ++stored;
        EXPECT_EQ(stored, static_cast<std::size_t>(turn)) << answer->body;
    }
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
}
