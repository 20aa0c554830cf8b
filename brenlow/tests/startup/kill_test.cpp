// The real server killed (SIGKILL) in the middle of a load: every turn whose
// end a client was told of is in the stores afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using Killed = ServerFixture;

// One count per session from a query over (session, count) rows.
std::map<std::string, std::int64_t> counts(const std::filesystem::path& db, const std::string& sql) {
    std::map<std::string, std::int64_t> out;
    auto conn = corvane::duckdb::connect(db.string());
    EXPECT_TRUE(conn.ok()) << conn.error();
    if (!conn.ok()) return out;
    auto rows = conn->query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (!rows.ok()) return out;
    while (rows->next()) out[rows->text(0).value()] = rows->i64(1).value();
    return out;
}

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

    const auto logs = dir.path() / "logs";
    const auto turn_ends = counts(logs / "events.db",
                                  "SELECT session_id, COUNT(*) FROM events WHERE event_type = 'turn_end' "
                                  "GROUP BY session_id");
    const auto rolled_up = counts(logs / "events.db", "SELECT session_id, turns FROM session_history");
    const auto messages = counts(logs / "messages.db",
                                 "SELECT substr(scope, 9), COUNT(*) FROM messages WHERE scope LIKE 'session:%' "
                                 "GROUP BY scope");
    for (const auto& [session, n] : done) {
        SCOPED_TRACE(session);
        EXPECT_GE(turn_ends.count(session) ? turn_ends.at(session) : 0, n);
        EXPECT_GE(rolled_up.count(session) ? rolled_up.at(session) : 0, n);
        EXPECT_GE(messages.count(session) ? messages.at(session) : 0, 2 * n);  // question and answer
    }
}
