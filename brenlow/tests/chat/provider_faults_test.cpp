// The real server with a model service that stops talking or stops early:
// each such chat ends, within bounded time, with the provider error, shown
// and as the stream's `error` (never with `done`, as if the short text were
// the answer), the text
// that came is stored marked as partial, and the session's next chat is
// answered as usual.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::ScriptedResponse;

namespace {

using ProviderFaults = ServerFixture;

// A stored row's meta as the tests compare it: a user message's names the
// session's agent (its variables hold the time), shown as the agent's name.
std::string shown_meta(const std::string& role, const std::string& meta) {
    if (role != "user") return meta;
    const auto named = nlohmann::json::parse(meta);
    return named["user_id"].is_null() ? named["template"].get<std::string>() : "a user's";
}

struct ChatResult {
    std::vector<std::string> tokens;  // the "content" of each token event, in order
    bool done = false;                // `done` came, as the last event
    std::string error;                // the text of the `error` event that came instead
    std::vector<std::string> tool_results;  // the data of each tool_result event
};

ChatResult chat_round(unsigned short port, const std::string& text, const std::string& session = "faults-1") {
    const std::string body = R"({"model":"helper","session":")" + session +
                             R"(","messages":[{"role":"user","content":")" + text + R"("}]})";
    ChatClient client(port, body);
    ChatResult out;
    if (client.status(60s) != 200) return out;
    // Bounded: the server ends every such chat well within this wait
    // (keep-alive comments would otherwise keep a stalled chat going).
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
        auto frame = client.next_frame(60s);
        if (!frame) break;
        if (frame->starts_with("event: done")) {
            out.done = true;
            break;
        }
        if (frame->starts_with("event: error")) {
            const auto json = nlohmann::json::parse(frame->substr(frame->find("data: ") + 6), nullptr, false);
            out.error = json.is_object() && json["error"].is_string() ? json["error"].get<std::string>() : "?";
            break;
        }
        if (frame->starts_with("event: tool_result")) out.tool_results.push_back(frame->substr(frame->find("data: ") + 6));
        if (!frame->starts_with("event: token")) continue;
        const auto data = frame->find("data: ");
        const auto json = nlohmann::json::parse(frame->substr(data + 6), nullptr, false);
        if (json.is_object() && json["content"].is_string()) out.tokens.push_back(json["content"]);
    }
    return out;
}

// A whole streamed answer of one piece of text, after the answer marker,
// with the usage the service reports.
ScriptedResponse text_answer(const std::string& text) {
    ScriptedResponse r;
    nlohmann::json last = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}},
                           {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 5}}}};
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n"), corvane::testkit::sse_data(last.dump()),
                "data: [DONE]\n\n"};
    return r;
}

}  // namespace

TEST_F(ProviderFaults, AModelThatStopsTalkingEndsTheChatWithItsErrorAndTheSessionGoesOn) {
    corvane::testkit::FakeChatServer model;
    ScriptedResponse silent;  // a first piece, then nothing
    silent.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nPartial answer then ")};
    silent.hold_open = true;
    ScriptedResponse cut;  // a first piece, then the end of the body
    cut.chunks = {corvane::testkit::sse_text_chunk("Partial answer then ")};
    for (const auto* response : {&silent, &cut})
        for (int attempt = 0; attempt < 3; ++attempt) model.enqueue(*response);
    model.enqueue_text({"<ANSWER>\n", "Fine", "."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\n  stream_idle_secs: 1\n"
                                    "logging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto stalled = chat_round(port, "first");
    EXPECT_FALSE(stalled.done);
    EXPECT_EQ(stalled.error, "stream error: provider error: stream error: the server sent nothing for 1 s");
    ASSERT_FALSE(stalled.tokens.empty());
    EXPECT_EQ(stalled.tokens.back(), "Error: " + stalled.error);

    const auto ended = chat_round(port, "second");
    EXPECT_FALSE(ended.done);
    EXPECT_EQ(ended.error, "stream error: provider error: the stream ended before the answer's finish reason");
    ASSERT_FALSE(ended.tokens.empty());
    EXPECT_EQ(ended.tokens.back(),
              "Error: stream error: provider error: the stream ended before the answer's finish reason");

    const auto fine = chat_round(port, "third");
    EXPECT_TRUE(fine.done);
    EXPECT_EQ(fine.tokens, (std::vector<std::string>{"Fine", "."}));  // each piece as it came
    EXPECT_EQ(model.request_count(), 7u);

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    auto conn = corvane::duckdb::connect((dir.path() / "logs" / "messages.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto rows = conn->query(
        "SELECT role, content, coalesce(meta, '') FROM messages WHERE scope = 'session:faults-1' ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> stored;
    while (rows->next())
        stored.push_back(rows->text(0).value() + "|" + rows->text(1).value() + "|" +
                         shown_meta(rows->text(0).value(), rows->text(2).value()));
    EXPECT_EQ(stored, (std::vector<std::string>{
                          "user|first|helper",
                          "assistant|Partial answer then |{\"partial\":true,\"round\":0}",
                          "user|second|helper",
                          "assistant|Partial answer then |{\"partial\":true,\"round\":0}",
                          "user|third|helper",
                          "assistant|Fine.|{\"round\":0}",
                      }));
}

// A model answer that would take the server down costs that chat only: tool
// call arguments nested 200,000 levels deep (400 KB of brackets, on a line
// within the limit) fail that call and the turn goes on, a stream line that
// never ends fails the call once the line limit is reached; the other users'
// chats are answered.
TEST_F(ProviderFaults, ADeepOrEndlessModelAnswerCostsOnlyItsChat) {
    corvane::testkit::FakeChatServer model;
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const nlohmann::json call = {
        {"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"},
                                                  {"function", {{"name", "anything"}, {"arguments", deep}}}}}}}}}}}};
    // The service reports its usage (without a report the turn would be
    // charged its estimate, 4 bytes a token of what came and went).
    const nlohmann::json calls_end = {{"choices", {{{"delta", nlohmann::json::object()}, {"finish_reason", "tool_calls"}}}},
                                      {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 10}}}};
    ScriptedResponse nested;
    nested.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(calls_end.dump())};
    ScriptedResponse endless;
    endless.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nPartial "), "data: "};
    endless.endless = std::string(65536, 'x');
    model.respond_to("deep", {nested, text_answer("Could not.")});
    model.respond_to("endless", {endless});  // each of the three attempts
    model.respond_to("next", {text_answer("Fine.")});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\n  stream_max_line_bytes: 600000\n"
                                    "logging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto refused = chat_round(port, "deep", "deep-1");
    EXPECT_TRUE(refused.done);
    ASSERT_EQ(refused.tool_results.size(), 1u);
    EXPECT_NE(refused.tool_results[0].find("invalid tool call arguments: JSON nested more than 512 levels deep"),
              std::string::npos)
        << refused.tool_results[0];
    auto joined = [](const std::vector<std::string>& tokens) {
        std::string text;
        for (const auto& t : tokens) text += t;
        return text;
    };
    EXPECT_EQ(joined(refused.tokens), "Could not.");

    const auto cut = chat_round(port, "endless", "endless-1");
    EXPECT_FALSE(cut.done);
    EXPECT_EQ(cut.error, "stream error: provider error: the model provider sent a stream line longer than 600000 bytes");
    ASSERT_FALSE(cut.tokens.empty());
    EXPECT_EQ(cut.tokens.back(), "Error: " + cut.error);

    for (const char* session : {"other-1", "deep-1"}) {
        const auto fine = chat_round(port, "next", session);
        EXPECT_TRUE(fine.done) << session;
        EXPECT_EQ(joined(fine.tokens), "Fine.") << session;
    }
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
}

// A model service that streams pieces and never finishes costs the server
// what the stream limit allows: each attempt fails once that much of its
// answer came, the chat ends with the failure, what came of the answer is
// stored as partial, and the session goes on.
TEST_F(ProviderFaults, AnAnswerThatNeverEndsFailsAtTheStreamLimit) {
    corvane::testkit::FakeChatServer model;
    const std::string piece(1000, 'y');
    ScriptedResponse endless;
    endless.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n")};
    endless.endless = corvane::testkit::sse_text_chunk(piece);
    model.respond_to("endless", {endless});  // each of the three attempts
    model.respond_to("next", {text_answer("Fine.")});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\n  stream_max_bytes: 200000\n"
                                    "logging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto cut = chat_round(port, "endless", "endless-1");
    EXPECT_FALSE(cut.done);
    EXPECT_EQ(cut.error, "stream error: provider error: stream error: response larger than 200000 bytes");
    ASSERT_FALSE(cut.tokens.empty());
    EXPECT_EQ(cut.tokens.back(), "Error: " + cut.error);
    std::size_t shown = 0;
    for (std::size_t i = 0; i + 1 < cut.tokens.size(); ++i) shown += cut.tokens[i].size();
    EXPECT_GT(shown, 0u);
    EXPECT_LE(shown, 3u * 200000u);  // three attempts, each cut at the limit

    const auto fine = chat_round(port, "next", "endless-1");
    EXPECT_TRUE(fine.done);
    EXPECT_EQ(fine.tokens, std::vector<std::string>{"Fine."});
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();

    auto conn = corvane::duckdb::connect((dir.path() / "logs" / "messages.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto rows = conn->query(
        "SELECT role, length(content), coalesce(meta, '') FROM messages WHERE scope = 'session:endless-1' ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> stored;
    while (rows->next()) stored.push_back(rows->text(0).value() + "|" + shown_meta(rows->text(0).value(), rows->text(2).value()));
    EXPECT_EQ(stored, (std::vector<std::string>{"user|helper", "assistant|{\"partial\":true,\"round\":0}",
                                                "user|helper", "assistant|{\"round\":0}"}));
}
