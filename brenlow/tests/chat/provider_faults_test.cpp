// The real server with a model service that stops talking or stops early:
// each such chat ends, within bounded time, with the provider error and
// `done` (never with the short text as if it were the answer), the text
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

struct ChatResult {
    std::vector<std::string> tokens;  // the "content" of each token event, in order
    bool done = false;                // `done` came, as the last event
};

ChatResult chat(unsigned short port, const std::string& text) {
    const std::string body = R"({"model":"helper","session":"faults-1","messages":[{"role":"user","content":")" +
                             text + R"("}]})";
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
        if (!frame->starts_with("event: token")) continue;
        const auto data = frame->find("data: ");
        const auto json = nlohmann::json::parse(frame->substr(data + 6), nullptr, false);
        if (json.is_object() && json["content"].is_string()) out.tokens.push_back(json["content"]);
    }
    return out;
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

    const auto stalled = chat(port, "first");
    EXPECT_TRUE(stalled.done);
    ASSERT_FALSE(stalled.tokens.empty());
    EXPECT_EQ(stalled.tokens.back(), "Error: stream error: provider error: stream error: the server sent nothing for 1 s");

    const auto ended = chat(port, "second");
    EXPECT_TRUE(ended.done);
    ASSERT_FALSE(ended.tokens.empty());
    EXPECT_EQ(ended.tokens.back(),
              "Error: stream error: provider error: the stream ended before the answer's finish reason");

    const auto fine = chat(port, "third");
    EXPECT_TRUE(fine.done);
    EXPECT_EQ(fine.tokens, std::vector<std::string>{"Fine."});
    EXPECT_EQ(model.request_count(), 7u);

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    auto conn = corvane::duckdb::connect((dir.path() / "logs" / "messages.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto rows = conn->query(
        "SELECT role, content, coalesce(meta, '') FROM messages WHERE scope = 'session:faults-1' ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> stored;
    while (rows->next()) stored.push_back(rows->text(0).value() + "|" + rows->text(1).value() + "|" + rows->text(2).value());
    EXPECT_EQ(stored, (std::vector<std::string>{
                          "user|first|",
                          "assistant|\nPartial answer then |{\"partial\":true,\"round\":0}",
                          "user|second|",
                          "assistant|Partial answer then |{\"partial\":true,\"round\":0}",
                          "user|third|",
                          "assistant|\nFine.|{\"round\":0}",
                      }));
}
