// What budget groups, users and sessions spent, with the real server over the
// same folders: it counts across restarts (SIGTERM, and kill -9 once the
// spending store has written), a reload that lowers a limit stops the next
// turn above it, and a spending store the server cannot read is moved aside
// instead of stopping the start.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kAdmin = "tok-ops-0123456789";

struct Spending : ServerFixture {
    corvane::testkit::FakeChatServer model;

    void SetUp() override {
        ServerFixture::SetUp();
        // Every answer costs 12 tokens.
        for (int i = 0; i < 40; ++i) model.enqueue_text({"<ANSWER>\n", "Fine", "."}, 8, 4);
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n"
                                        "logging:\n  filter: brenlow=info\nauth:\n  admin_tokens:\n    ops: " +
                                        std::string(kAdmin) + "\n");
    }

    void budgets(const std::string& group_limits) {
        write("config/budgets.yaml", "budget_groups:\n  - name: shop\n    refill_per_sec: 1000\n"
                                     "    max_bucket: 100000\n" + group_limits +
                                     "agents:\n  - template: helper\n    group: shop\n");
    }

    // One chat turn: the text its tokens made.
    std::string turn(const std::string& session) {
        ChatClient chat(port, json({{"model", "helper"}, {"session", session},
                                    {"messages", {{{"role", "user"}, {"content", "go"}}}}})
                                  .dump());
        if (chat.status(30s) != 200) return "(refused)";
        std::string text;
        const auto events = parse_sse(chat.rest(60s));
        for (const auto& e : events)
            if (e.event == "token") text += json::parse(e.data)["content"].get<std::string>();
        return text;
    }

    // Waits until the spending store holds every charge made so far.
    bool spending_written() {
        for (int i = 0; i < 600; ++i) {
            auto answer = http_get(port, "/metrics");
            if (answer && answer->second.find("corvane_store_queued_rows{store=\"spending store\"} 0") !=
                              std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    json group_row(const std::string& label) {
        auto answer = http_request(port, "GET", "/v1/budgets", {{"authorization", std::string("Bearer ") + kAdmin}});
        if (!answer || answer->status != 200) return {};
        const json body = json::parse(answer->body);
        for (const auto& g : body["groups"])
            if (g["label"] == label) return g;
        return {};
    }

    void stop(int sig, std::unique_ptr<ServerProcess>& server) {
        server->signal(sig);
        const auto code = server->wait_exit(60s);
        if (sig == SIGTERM) {
            EXPECT_EQ(code, std::optional<int>(0)) << server->stderr_text();
        }
    }
};

bool noticed(const std::string& text, const std::string& level) {
    return text.find("Budget exhausted (" + level + ")") != std::string::npos;
}

}  // namespace

// A user's total of 100 holds across three restarts: two SIGTERM, one kill -9
// after the spending store wrote the turns a client saw end.
TEST_F(Spending, AUsersTotalHoldsAcrossRestarts) {
    budgets("    per_user:\n      refill_per_sec: 1000\n      max_bucket: 100000\n      max_total: 100\n");
    std::vector<std::string> texts;
    const int stops[] = {SIGTERM, SIGKILL, SIGTERM};
    for (int round = 0; round < 4; ++round) {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        for (int t = 0; t < 3; ++t) texts.push_back(turn("user-" + std::to_string(round) + "-" + std::to_string(t)));
        if (round == 3) {
            const json g = group_row("shop");
            ASSERT_FALSE(g.is_null());
            EXPECT_EQ(g["spending_kept"], true) << g.dump();
            ASSERT_EQ(g["users"].size(), 1u) << g.dump();
            EXPECT_GE(g["users"][0]["spent_total"].get<int>(), 100) << g.dump();
            stop(SIGTERM, server);
            break;
        }
        if (stops[round] == SIGKILL) {
            ASSERT_TRUE(spending_written()) << server->stdout_text();
        }
        stop(stops[round], server);
    }
    // Eight turns of 12 tokens fit in 100, the ninth crosses it: every later
    // turn gets the user's notice alone and never reaches the model.
    ASSERT_EQ(texts.size(), 12u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(texts[i], "Fine.") << "turn " << i + 1;
    for (std::size_t i = 9; i < 12; ++i) EXPECT_TRUE(noticed(texts[i], "user")) << "turn " << i + 1 << ": " << texts[i];
    EXPECT_LE(model.request_count(), 9u);
}

// A group's total and a session's own total count across a restart too (the
// session by its id).
TEST_F(Spending, AGroupsAndASessionsTotalsHoldAcrossARestart) {
    struct Case {
        const char* name;
        std::string limits;
        const char* level;
        bool same_session;
    };
    const std::vector<Case> cases = {
        {"group", "    max_total: 30\n", "group", false},
        {"session", "    per_session:\n      refill_per_sec: 1000\n      max_bucket: 100000\n      max_total: 30\n",
         "session", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "logs");
        budgets(c.limits);
        const auto requests = model.request_count();
        auto session = [&](int t) { return std::string(c.name) + (c.same_session ? "-s" : "-s" + std::to_string(t)); };
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        EXPECT_EQ(turn(session(1)), "Fine.");
        EXPECT_EQ(turn(session(2)), "Fine.");
        stop(SIGTERM, server);

        server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        // 24 spent: the third turn runs and crosses 30, the fourth is stopped.
        const std::string third = turn(session(3));
        EXPECT_EQ(third.substr(0, 5), "Fine.") << third;
        const std::string fourth = turn(session(4));
        EXPECT_TRUE(noticed(fourth, c.level)) << fourth;
        EXPECT_EQ(model.request_count() - requests, 3u);
        if (std::string(c.level) == "group") {
            const json g = group_row("shop");
            EXPECT_EQ(g["spent_total"], 36) << g.dump();
            EXPECT_FALSE(g["since"].get<std::string>().empty()) << g.dump();
        }
        stop(SIGTERM, server);
    }
}

// A reload that lowers a limit below what was spent stops the next turn, at
// the group's, the user's and the session's level; what was spent stays.
TEST_F(Spending, AReloadThatLowersALimitStopsTheNextTurn) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        const char* level;
    };
    const std::string per_user = "    per_user:\n      refill_per_sec: 1000\n      max_bucket: 100000\n";
    const std::string per_session = "    per_session:\n      refill_per_sec: 1000\n      max_bucket: 100000\n";
    const std::vector<Case> cases = {
        {"group", "    max_total: 1000\n", "    max_total: 20\n", "group"},
        {"user", per_user + "      max_total: 1000\n", per_user + "      max_total: 20\n", "user"},
        {"session", per_session + "      max_total: 1000\n", per_session + "      max_total: 20\n", "session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "logs");
        budgets(c.before);
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        const std::string session = std::string("reload-") + c.name;
        EXPECT_EQ(turn(session), "Fine.");
        EXPECT_EQ(turn(session), "Fine.");
        budgets(c.after);
        server->signal(SIGHUP);
        ASSERT_TRUE(server->wait_output("SIGHUP: configuration reloaded", 30s)) << server->stdout_text();
        const std::string next = turn(session);
        EXPECT_TRUE(noticed(next, c.level)) << next;
        const json g = group_row("shop");
        EXPECT_EQ(g["spent_total"], 24) << g.dump();
        if (std::string(c.level) == "group") {
            EXPECT_EQ(g["max_total"], 20) << g.dump();
        }
        stop(SIGTERM, server);
    }
}

// A spending store that does not read as a database, or whose file is gone,
// does not stop the start: it is moved aside (said in the log and on
// /health) or made anew, and turns are counted again.
TEST_F(Spending, ADamagedOrMissingSpendingStoreIsStartedAfresh) {
    budgets("    max_total: 1000\n");
    {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        EXPECT_EQ(turn("fault-1"), "Fine.");
        stop(SIGTERM, server);
    }
    const auto file = dir.path() / "logs" / "spending.db";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Cut to a part of its header: a torn file.
    std::filesystem::resize_file(file, 1000);
    {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        EXPECT_TRUE(server->wait_output("spending store database file cannot be read", 10s) ||
                    server->stderr_text().find("spending store database file cannot be read") != std::string::npos)
            << server->stdout_text() << server->stderr_text();
        auto h = http_get(port, "/health");
        ASSERT_TRUE(h.has_value());
        const json health = json::parse(h->second);
        ASSERT_TRUE(health.contains("stores")) << health.dump();
        EXPECT_EQ(health["stores"][0]["store"], "spending store") << health.dump();
        EXPECT_EQ(health["stores"][0]["condition"], "moved_aside") << health.dump();
        EXPECT_EQ(turn("fault-2"), "Fine.");
        EXPECT_EQ(group_row("shop")["spent_total"], 12);
        stop(SIGTERM, server);
    }
    std::filesystem::remove(file);
    {
        auto server = start();
        ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
        EXPECT_EQ(turn("fault-3"), "Fine.");
        EXPECT_EQ(group_row("shop")["spent_total"], 12);
        stop(SIGTERM, server);
    }
    EXPECT_TRUE(std::filesystem::exists(file));
}
