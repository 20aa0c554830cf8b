// The chat endpoint end to end: the real server program, answering with a
// scripted model server, read by a client that sees each frame as it comes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "corvane/event_db/event_db.hpp"
#include "support/server_process.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// With no session given, the key is left out rather than sent as null. Tests that send two such
// bodies to one agent count on both landing in the same conversation.
std::string chat_body(const std::string& model, const std::string& text,
                      const std::optional<std::string>& session = std::nullopt) {
    json body = {{"model", model}, {"messages", {{{"role", "user"}, {"content", text}}}}};
    if (session) body["session"] = *session;
    return body.dump();
}

// Builds a model round that asks for a tool instead of answering: one chunk carries the whole
// call, the next its end and the usage. `args` is JSON already written as text, and it stays a
// string inside the call, so dumping escapes its quotes.
ScriptedResponse tool_call_round(const std::string& name, const std::string& args) {
    // The depth of the braces matters: nlohmann reads a list made up only of pairs that start with
    // a string as an object, and other lists as arrays. The extra pair around `delta` is what
    // makes `choices` an array of one object.
    json call = {{"choices",
                  {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", name}, {"arguments", args}}}}}}}}}}}};
    json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// An answer whose pieces come `gap` apart.
ScriptedResponse slow_answer(int pieces, std::chrono::milliseconds gap) {
    ScriptedResponse r;
    // The marker travels in a chunk of its own and is not part of what the client is shown, so the
    // first token a test sees comes from the `part0` piece.
    r.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    for (int i = 0; i < pieces; ++i) r.chunks.push_back(corvane::testkit::sse_text_chunk("part" + std::to_string(i) + " "));
    r.chunks.push_back(corvane::testkit::sse_data(
        json({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}).dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    // With 20 pieces the script has 23 chunks (marker, pieces, stop, [DONE]), so a 300 ms gap
    // stretches it over more than six seconds. That leaves a test time to act while the answer is
    // still running.
    r.delay_between_chunks = gap;
    return r;
}

// Joins every token event, whether model text or a notice from the server, so a budget notice sent
// in the same stream becomes part of the result.
std::string answer_text(const std::vector<SseEvent>& events) {
    std::string text;
    for (const auto& e : events)
        if (e.event == "token") text += json::parse(e.data)["content"].get<std::string>();
    return text;
}

// The roles and texts of the conversation the model was sent in request `i`.
std::vector<std::string> sent_conversation(const FakeChatServer& model, std::size_t i) {
    std::vector<std::string> out;
    // `at` throws when the model got fewer requests than expected, which fails the test instead of
    // reading past the end.
    const json body = json::parse(model.requests().at(i).body);
    for (const auto& m : body["messages"]) {
        if (m["role"] == "system") continue;
        // A message whose content is not a string, such as null beside a tool call, is kept as its
        // role with empty text, so the number and order of turns stay visible.
        out.push_back(m["role"].get<std::string>() + ":" + (m["content"].is_string() ? m["content"].get<std::string>() : ""));
    }
    return out;
}

// Each test gets a fresh directory, model and server, so scripts and conversations do not carry
// over. Members are destroyed in reverse order: `server` goes first, while the model it talks to
// and the directory it runs in still exist.
struct ChatScenario : ::testing::Test {
    corvane::testkit::TempDir dir;
    unsigned short port = free_port();
    FakeChatServer model;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        // The log filter is part of the tests: `wait_output` and `count_output` look for log
        // lines, and a stricter filter could hide them. The keep-alive interval must stay well
        // below the delay scripted in the keep-alive test.
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: test-key\n  model: scripted\n"
                                        "kernel:\n  live_reload: false\n"
                                        "chat:\n  keep_alive_ms: 200\n  turn_wait_secs: 120\n"
                                        "listener:\n  write_stall_secs: 600\n"
                                        "logging:\n  filter: brenlow=info,corvane_core::kernel=debug\n");
        write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\ntools: [lookup]\n");
        // The refill and bucket are far larger than an answer needs, so only the total cap of 10
        // can stop this agent, and a single answer of 15 tokens passes it.
        write("config/agents/tight/agent.yaml",
              "name: tight\ninstructions: Help.\nbudget:\n  refill_per_sec: 100000\n  max_bucket: 1000000\n"
              "  max_total: 10\n");
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", dir.path().string()},
                                                  {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null, so the option is copied only when it exists.
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
        server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{}, env);
        // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server
        // that never came up.
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the server process is started.
        std::ofstream(dir.path() / rel) << text;
    }
    std::vector<SseEvent> chat(const std::string& body) {
        ChatClient client(port, body);
        // EXPECT is used because ASSERT returns without a value and so works only in void
        // functions. Tests that must act while the stream is open use ChatClient directly.
        EXPECT_EQ(client.status(), 200);
        return parse_sse(client.rest());
    }
    // Polls the server's output until `text` shows up `times` times.
    bool wait_output(const std::string& text, std::size_t times = 1, std::chrono::seconds timeout = 30s) {
        // The steady clock keeps the deadline right if the system time is changed. Running out of
        // time returns false and fails nothing by itself, so callers have to assert the result.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (count_output(text) >= times) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::size_t count_output(const std::string& text) const {
        const std::string out = server->stdout_text();
        std::size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
    void stop() {
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
};

}  // namespace

TEST_F(ChatScenario, PlainAnswerStreamedTokenByTokenAndRecorded) {
    model.enqueue_text({"<ANSWER>\n", "Hello", " there,", " friend."}, 10, 5);
    ChatClient client(port, chat_body("helper", "hi", "s-plain"));
    ASSERT_EQ(client.status(), 200);
    std::vector<SseEvent> events;
    // Frames are read one by one, unlike in `chat`, to prove that the server does not pack several
    // events into one frame.
    while (auto frame = client.next_frame()) {
        auto parsed = parse_sse(*frame);
        ASSERT_EQ(parsed.size(), 1u) << *frame;  // one event per frame, as it comes
        if (parsed[0].event.empty()) continue;   // keep-alive
        events.push_back(parsed[0]);
    }
    // The shortest stream that can pass is two tokens, a budget and a done. The check also keeps
    // the index `size() - 2` below in range.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(answer_text(events), "Hello there, friend.");
    std::size_t tokens = 0;
    for (const auto& e : events) {
        if (e.event != "token") continue;
        ++tokens;
        // The raw text is compared, since parsing it would no longer show which key came first.
        EXPECT_EQ(e.data.rfind("{\"content\":", 0), 0u) << e.data;
    }
    EXPECT_GT(tokens, 1u);
    EXPECT_EQ(events[events.size() - 2].event, "budget");
    EXPECT_EQ(events[events.size() - 2].data.rfind("{\"cached\":0,\"completion\":5,\"cost\":\"$", 0), 0u);
    EXPECT_EQ(events.back(), (SseEvent{"done", "{}"}));

    // The server has to exit before its event store is opened here: DuckDB does not let a second
    // process open a file that another holds for writing.
    stop();
    auto db = corvane::EventDb::open((dir.path() / "logs/events.db").string());
    ASSERT_TRUE(db) << db.error();
    auto recorded = (*db)->events_for_session("s-plain", 100);
    ASSERT_TRUE(recorded);
    std::set<std::string> types;
    for (const auto& e : *recorded) types.insert(e.event_type);
    for (const char* type : {"session_created", "turn_start", "turn_end", "budget_consumed"})
        EXPECT_TRUE(types.count(type)) << type;
    EXPECT_FALSE(types.count("token"));  // streamed text is not kept
}

TEST_F(ChatScenario, ToolCallIsShownToTheUser) {
    model.enqueue(tool_call_round("lookup", R"({"q":"cats"})"));
    model.enqueue_text({"<ANSWER>\n", "No luck."});
    auto events = chat(chat_body("helper", "find cats"));
    std::vector<std::string> shown;
    for (const auto& e : events)
        if (e.event == "tool_call" || e.event == "tool_result" || e.event == "done") shown.push_back(e.event);
    EXPECT_EQ(shown, (std::vector<std::string>{"tool_call", "tool_result", "done"}));
    for (const auto& e : events) {
        if (e.event == "tool_call") {
            EXPECT_EQ(e.data, R"({"body":" **lookup**...","name":"lookup"})");
        }
        if (e.event == "tool_result") {
            EXPECT_EQ(json::parse(e.data)["name"], "lookup");
        }
    }
    EXPECT_EQ(answer_text(events), "No luck.");
    // One request brought the tool call and the second, made after the tool's result, brought the
    // answer.
    EXPECT_EQ(model.request_count(), 2u);
}

TEST_F(ChatScenario, ClientLeavingMidTurnCancelsOnceAndRollsBack) {
    model.enqueue(slow_answer(20, 300ms));
    model.enqueue_text({"<ANSWER>\n", "Fresh answer."});
    {
        ChatClient client(port, chat_body("helper", "first question"));
        ASSERT_EQ(client.status(), 200);
        for (;;) {
            auto frame = client.next_frame();
            ASSERT_TRUE(frame);
            // Keep-alive frames parse to an event with an empty name, so the loop passes over
            // them. Waiting for a token ensures that the model has been asked and the turn is
            // mid-answer.
            if (parse_sse(*frame).at(0).event == "token") break;  // the answer has begun
        }
        client.hang_up();
    }
    // The rollback must be seen before the next question is sent. Otherwise that question could
    // itself stop the running turn, and the test would no longer show that hanging up does.
    ASSERT_TRUE(wait_output("cancelled turn rolled back its context writes")) << server->stdout_text();
    EXPECT_EQ(count_output("turn stopped"), 1u);

    auto events = chat(chat_body("helper", "second question"));
    EXPECT_EQ(answer_text(events), "Fresh answer.");
    // Counted again after a full turn, so a second cancellation that arrives late is caught as
    // well.
    EXPECT_EQ(count_output("turn stopped"), 1u);
    // The cancelled answer left nothing in the conversation.
    EXPECT_EQ(sent_conversation(model, 1),
              (std::vector<std::string>{"user:first question", "user:second question"}));
}

TEST_F(ChatScenario, SecondRequestStopsTheRunningTurn) {
    model.enqueue(slow_answer(20, 300ms));
    model.enqueue_text({"<ANSWER>\n", "Second answer."});
    ChatClient first(port, chat_body("helper", "first"));
    ASSERT_EQ(first.status(), 200);
    for (;;) {
        auto frame = first.next_frame();
        ASSERT_TRUE(frame);
        if (parse_sse(*frame).at(0).event == "token") break;
    }
    // This blocks until the second answer is complete while the first stream stays open and
    // unread; its ending is collected afterwards.
    auto second = chat(chat_body("helper", "second"));
    auto rest = parse_sse(first.rest());
    ASSERT_FALSE(rest.empty());
    // The first answer was cut and not kept: its stream says why, not `done`.
    EXPECT_EQ(rest.back(), (SseEvent{"error", R"({"error":"superseded by the next message"})"}));
    EXPECT_EQ(answer_text(second), "Second answer.");
    EXPECT_EQ(second.back(), (SseEvent{"done", "{}"}));
    EXPECT_EQ(sent_conversation(model, 1), (std::vector<std::string>{"user:first", "user:second"}));
}

TEST_F(ChatScenario, BudgetExhaustionIsShownToTheClient) {
    model.enqueue_text({"<ANSWER>\n", "Spent."}, 10, 5);
    auto first = chat(chat_body("tight", "hi"));
    // Only the start is compared, because this answer takes the total from 0 to 15, past the cap
    // of 10, and a notice may follow it in the same stream.
    EXPECT_EQ(answer_text(first).rfind("Spent.", 0), 0u);
    auto second = chat(chat_body("tight", "more"));
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[second.size() - 2],
              (SseEvent{"token", R"({"content":"[Budget exhausted (session) : 15/10 tokens used]","final":true})"}));
    EXPECT_EQ(second.back(), (SseEvent{"done", "{}"}));
    // The second message was refused on the 15 tokens already spent, without asking the model
    // again.
    EXPECT_EQ(model.request_count(), 1u);
}

TEST_F(ChatScenario, KeepAliveCommentsWhileTheModelIsSilent) {
    ScriptedResponse late;
    // The model stays silent for 1500 ms against a keep-alive interval of 200 ms, so a comment
    // frame is due well before any token.
    late.delay_before_head = 1500ms;
    late.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nLate."), "data: [DONE]\n\n"};
    model.enqueue(late);
    ChatClient client(port, chat_body("helper", "hi"));
    ASSERT_EQ(client.status(), 200);
    auto frame = client.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, ":\n\n");
    auto events = parse_sse(client.rest());
    EXPECT_EQ(answer_text(events), "Late.");
    EXPECT_EQ(events.back(), (SseEvent{"done", "{}"}));
}

TEST_F(ChatScenario, ClosingTheSessionDuringAStreamEndsItWithWhy) {
    model.enqueue(slow_answer(20, 300ms));
    // The session is named so that the DELETE below, sent on a connection of its own, can address
    // it.
    ChatClient client(port, chat_body("helper", "first", "s-closing"));
    ASSERT_EQ(client.status(), 200);
    for (;;) {
        auto frame = client.next_frame();
        ASSERT_TRUE(frame);
        if (parse_sse(*frame).at(0).event == "token") break;
    }
    auto closed = http_request(port, "DELETE", "/v1/sessions/s-closing");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200) << closed->body;
    auto rest = parse_sse(client.rest());
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), (SseEvent{"error", R"({"error":"the session was closed"})"}));
    for (const auto& e : rest) EXPECT_NE(e.event, "done");

    stop();
    auto db = corvane::EventDb::open((dir.path() / "logs/events.db").string());
    ASSERT_TRUE(db) << db.error();
    auto recorded = (*db)->events_for_session("s-closing", 100);
    ASSERT_TRUE(recorded);
    std::vector<std::string> types;
    // A vector keeps the order in which the store returns the events, which the comparison of
    // positions below depends on; a set would lose it.
    for (const auto& e : *recorded) types.push_back(e.event_type);
    // The stopped round has its end, before the session's.
    auto end = std::find(types.begin(), types.end(), "turn_end");
    auto closed_at = std::find(types.begin(), types.end(), "session_closed");
    ASSERT_NE(end, types.end());
    ASSERT_NE(closed_at, types.end());
    EXPECT_LT(end, closed_at);
}

TEST_F(ChatScenario, TheNextMessageStopsATurnWaitingForItsClient) {
    // A long answer, sent at once: a client that stops reading soon leaves
    // the turn waiting for room.
    std::vector<std::string> pieces{"<ANSWER>\n"};
    // About 4 MB of text in all, meant to be more than the buffers between server and client can
    // take in once reading stops.
    for (int i = 0; i < 2000; ++i) pieces.push_back(std::string(2000, 'a' + i % 26));
    model.enqueue_text(pieces);
    model.enqueue_text({"<ANSWER>\n", "Second answer."});
    ChatClient stalled(port, chat_body("helper", "first", "s-stall"), {}, 4096);
    ASSERT_EQ(stalled.status(), 200);
    // `stalled` stays open until the test ends, so a closed connection cannot be what frees the
    // turn.
    ASSERT_TRUE(stalled.next_frame());  // the answer has begun; nothing more is read
    // The session's next message stops it and is answered as on an idle
    // session (the server's write-stall limit, minutes here, plays no part).
    auto second = chat(chat_body("helper", "second", "s-stall"));
    ASSERT_EQ(answer_text(second), "Second answer.") << server->stderr_text();
    EXPECT_EQ(second.back(), (SseEvent{"done", "{}"}));
    EXPECT_EQ(sent_conversation(model, 1), (std::vector<std::string>{"user:first", "user:second"}));
}
