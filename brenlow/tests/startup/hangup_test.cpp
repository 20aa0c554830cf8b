// The real server gets SIGHUP while chats stream their answers: it reloads
// its configuration, as a change of its files does, and goes on serving.
// Every stream ends with done and every turn has its turn_end.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>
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

// The chat count also sets the turn totals expected from the event store at the end. Twenty pieces
// sent 100 ms apart make each answer last about two seconds, which is the time in which the
// signals have to arrive.
constexpr int kHangupChats = 16;
constexpr int kHangupPieces = 20;

using Hangup = ServerFixture;

// Building the body through the JSON library escapes the texts. The extra braces around the
// message make "messages" an array holding one object, not the object itself.
std::string chat_body(const std::string& model, const std::string& session, const std::string& text) {
    return json({{"model", model}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}})
        .dump();
}

}  // namespace

TEST_F(Hangup, SighupReloadsTheConfigurationAndEveryStreamGoesOn) {
    corvane::testkit::FakeChatServer model;
    std::string expected;
    corvane::testkit::ScriptedResponse paced;
    paced.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    for (int p = 0; p < kHangupPieces; ++p) {
        paced.chunks.push_back(corvane::testkit::sse_text_chunk("p" + std::to_string(p) + " "));
        // Gathers "p0 p1 ... p19 " without the "<ANSWER>" line, because the client's token texts
        // are later compared with it exactly.
        expected += "p" + std::to_string(p) + " ";
    }
    paced.chunks.push_back(corvane::testkit::sse_data(
        R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"));
    paced.chunks.push_back("data: [DONE]\n\n");
    paced.delay_between_chunks = 100ms;
    model.respond_to("go", {paced});
    // The lambda is called on the spot, so the list holds the finished response it returns.
    model.respond_to("who are you", {[] {
                         corvane::testkit::ScriptedResponse r;
                         r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nThe second agent."),
                                     corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
                                     "data: [DONE]\n\n"};
                         return r;
                     }()});
    // Files are not watched: only the signal reloads.
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  concurrency_limit: 64\n"
                                    "  live_reload: false\nlogging:\n  filter: brenlow=info\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::vector<std::unique_ptr<ChatClient>> chats;
    for (int i = 0; i < kHangupChats; ++i)
        chats.push_back(std::make_unique<ChatClient>(port, chat_body("helper", "hup-" + std::to_string(i), "go")));
    // Keeps the frames read before the signal. They are gone from the connection by then, so the
    // check after it needs them to see each stream from its start.
    std::vector<std::string> seen(kHangupChats);
    for (int i = 0; i < kHangupChats; ++i) {
        ASSERT_EQ(chats[i]->status(30s), 200);
        // Holds the signals back until each chat has shown a piece of its answer, so that the
        // reload meets turns that have already begun.
        while (seen[i].find("event: token") == std::string::npos) {
            auto frame = chats[i]->next_frame(30s);
            ASSERT_TRUE(frame) << "chat " << i << " got no piece of its answer";
            seen[i] += *frame;
        }
    }
    // The new agent has to be on disk before the signal, since no file watcher would pick it up
    // afterwards.
    write("config/agents/second/agent.yaml", "name: second\ninstructions: Be the second.\n");
    server->signal(SIGHUP);
    // Two pending SIGHUPs can merge into one, so the test does not count reloads.
    server->signal(SIGHUP);  // a second one while the first waits or runs: no harm

    for (int i = 0; i < kHangupChats; ++i) {
        const auto events = parse_sse(seen[i] + chats[i]->rest(60s));
        std::string text;
        std::vector<std::string> names;
        for (const auto& e : events) {
            // Events without a name are left out, so the last entry of names is the last named
            // event.
            if (e.event.empty()) continue;
            names.push_back(e.event);
            if (e.event == "token") text += json::parse(e.data)["content"].get<std::string>();
        }
        ASSERT_FALSE(names.empty()) << "chat " << i;
        EXPECT_EQ(names.back(), "done") << "chat " << i;
        // An exact match catches a piece that was lost, repeated or out of order across the
        // reload.
        EXPECT_EQ(text, expected) << "chat " << i;
    }
    EXPECT_TRUE(server->wait_output("SIGHUP received — reloading the configuration", 30s)) << server->stdout_text();
    // The next chat names an agent that exists only after the reload, so the test stops here if
    // the reload never finishes.
    ASSERT_TRUE(server->wait_output("SIGHUP: configuration reloaded", 30s)) << server->stdout_text();

    // Still serving, with the agent the reload brought.
    ChatClient second(port, chat_body("second", "after-hup", "who are you"));
    ASSERT_EQ(second.status(30s), 200) << server->stdout_text();
    const std::string rest = second.rest(60s);
    EXPECT_NE(rest.find("The second agent."), std::string::npos) << rest;
    EXPECT_NE(rest.find("event: done"), std::string::npos) << rest;

    server->signal(SIGTERM);
    // The server must have exited before its event store is opened: DuckDB does not let a second
    // process open a database file that another holds for writing.
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stdout_text() << server->stderr_text();
    auto conn = corvane::duckdb::connect((dir.path() / "logs" / "events.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto result = conn->query(
        "SELECT SUM(CASE WHEN event_type = 'turn_start' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN event_type = 'turn_end' THEN 1 ELSE 0 END) FROM events");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->next());
    // Sixteen streamed chats and the one to the second agent make 17 turns, and the same number
    // must have ended.
    EXPECT_EQ(result->i64(0).value(), kHangupChats + 1);
    EXPECT_EQ(result->i64(1).value(), kHangupChats + 1);
}
