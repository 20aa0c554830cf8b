// The real server stopped (SIGTERM) while several chats stream paced
// answers. The turns that end within the grace period end as usual, with
// "done"; the others are interrupted: their clients get an error event
// instead of "done", and their turn_end is recorded with the reason
// "interrupted". Either way every turn_start in the event store has its
// turn_end once the server has exited.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kChats = 8;
constexpr int kPieces = 20;

struct Case {
    const char* name;
    int grace_secs;
    bool answer_ends;  // the model finishes its answer (paced), or holds it open
};

class Grace : public ServerFixture, public ::testing::WithParamInterface<Case> {};

// Rows of (text, count) of a query on the stopped server's event store.
std::vector<std::pair<std::string, std::int64_t>> rows(const std::filesystem::path& db, const std::string& sql) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto conn = corvane::duckdb::connect(db.string());
    EXPECT_TRUE(conn.ok()) << conn.error();
    if (!conn.ok()) return out;
    auto result = conn->query(sql);
    EXPECT_TRUE(result.ok()) << result.error();
    if (!result.ok()) return out;
    while (result->next()) out.emplace_back(result->text(0).value(), result->i64(1).value());
    return out;
}

}  // namespace

TEST_P(Grace, EveryStreamEndsAndEveryTurnIsClosed) {
    const Case c = GetParam();
    corvane::testkit::FakeChatServer model;
    std::string expected;
    for (int i = 0; i < kPieces; ++i) expected += "p" + std::to_string(i) + " ";
    for (int i = 0; i < kChats; ++i) {
        corvane::testkit::ScriptedResponse r;
        r.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
        if (c.answer_ends) {
            for (int p = 0; p < kPieces; ++p) r.chunks.push_back(corvane::testkit::sse_text_chunk("p" + std::to_string(p) + " "));
            r.chunks.push_back(corvane::testkit::sse_data(
                R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"));
            r.chunks.push_back("data: [DONE]\n\n");
            r.delay_between_chunks = 100ms;
        } else {
            // Long enough to be shown at once (the last few characters of
            // an answer wait for what follows them).
            r.chunks.push_back(corvane::testkit::sse_text_chunk("p0 and the beginning of a long answer, "));
            r.hold_open = true;  // the answer never ends
        }
        model.enqueue(r);
    }
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  concurrency_limit: 64\n"
                                    "  live_reload: false\n  shutdown_grace_secs: " + std::to_string(c.grace_secs) +
                                    "\nlogging:\n  filter: brenlow=info\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::vector<std::unique_ptr<ChatClient>> chats;
    for (int i = 0; i < kChats; ++i) {
        const std::string body = R"({"model":"helper","session":"grace-)" + std::to_string(i) +
                                 R"(","messages":[{"role":"user","content":"go"}]})";
        chats.push_back(std::make_unique<ChatClient>(port, body));
    }
    // Every chat streams its answer when the server is told to stop.
    std::vector<std::string> seen(kChats);
    for (int i = 0; i < kChats; ++i) {
        ASSERT_EQ(chats[i]->status(30s), 200);
        while (seen[i].find("event: token") == std::string::npos) {
            auto frame = chats[i]->next_frame(30s);
            ASSERT_TRUE(frame) << "chat " << i << " got no piece of its answer";
            seen[i] += *frame;
        }
    }
    server->signal(SIGTERM);

    for (int i = 0; i < kChats; ++i) {
        const auto events = parse_sse(seen[i] + chats[i]->rest(60s));
        std::string text;
        std::vector<std::string> names;
        for (const auto& e : events) {
            if (e.event.empty()) continue;
            names.push_back(e.event);
            if (e.event == "token") text += json::parse(e.data)["content"].get<std::string>();
        }
        ASSERT_FALSE(names.empty());
        if (c.answer_ends) {
            EXPECT_EQ(names.back(), "done") << "chat " << i;
            EXPECT_EQ(text, expected) << "chat " << i;
        } else {
            EXPECT_EQ(std::count(names.begin(), names.end(), "done"), 0) << "chat " << i;
            EXPECT_EQ(names.back(), "error") << "chat " << i;
            EXPECT_EQ(json::parse(events.back().data),
                      json({{"error", "the server is shutting down; the turn was interrupted"}}))
                << "chat " << i;
        }
    }
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stdout_text() << server->stderr_text();

    const auto db = dir.path() / "logs" / "events.db";
    const auto open = rows(db,
                           "SELECT pid, SUM(CASE WHEN event_type = 'turn_start' THEN 1 ELSE 0 END) - "
                           "SUM(CASE WHEN event_type = 'turn_end' THEN 1 ELSE 0 END) FROM events "
                           "WHERE event_type IN ('turn_start', 'turn_end') GROUP BY pid");
    EXPECT_EQ(open.size(), static_cast<std::size_t>(kChats));
    for (const auto& [pid, unended] : open) EXPECT_EQ(unended, 0) << "process " << pid;
    const auto reasons = rows(db,
                              "SELECT COALESCE(json_extract_string(payload, '$.reason'), ''), COUNT(*) FROM events "
                              "WHERE event_type = 'turn_end' GROUP BY 1");
    const std::vector<std::pair<std::string, std::int64_t>> want = {{c.answer_ends ? "" : "interrupted", kChats}};
    EXPECT_EQ(reasons, want);
}

INSTANTIATE_TEST_SUITE_P(Answers, Grace,
                         ::testing::Values(Case{"EndWithinTheGrace", 60, true}, Case{"OutlastTheGrace", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });
