// The built-in turn hooks in the running server: an agent whose hook files
// name an escalation, an inject, an FAQ cache and a memory hook, driven
// through the chat API against a scripted model.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using HookedServer = ServerFixture;

// The answer text a chat turn streamed (its token events joined).
std::string chat(unsigned short port, const std::string& session, const std::string& user, const std::string& text) {
    nlohmann::json body = {{"model", "shop"}, {"session", session},
                           {"messages", nlohmann::json::array({{{"role", "user"}, {"content", text}}})}};
    ChatClient client(port, body.dump(), "x-user-id: " + user + "\r\n");
    EXPECT_EQ(client.status(30s), 200);
    std::string answer;
    while (auto frame = client.next_frame(60s)) {
        if (!frame->starts_with("event: token")) continue;
        auto data = frame->find("data: ");
        auto json = nlohmann::json::parse(frame->substr(data + 6), nullptr, false);
        if (json.is_object() && json.contains("content")) answer += json["content"].get<std::string>();
    }
    return answer;
}

void answer_with(corvane::testkit::FakeChatServer& model, const std::string& text) {
    model.enqueue_text({"<ANSWER>\n", text});
}

}  // namespace

TEST_F(HookedServer, BuiltInHooksShapeWhatTheModelSeesAndWhatIsStored) {
    corvane::testkit::FakeChatServer model;
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: info\n"
                                    // No web-user secret: the x-user-id header names the user.
                                    "auth:\n  web_user_secret_env: CORVANE_HOOKS_TEST_NO_SECRET\n");
    write("config/agents/shop/agent.yaml",
          "name: shop\ninstructions: Help with the shop.\n"
          "hook_files: [escalate.yaml, inject.yaml, faq.yaml, memory.yaml]\n");
    write("config/agents/shop/escalate.yaml",
          "kind: escalate\nmessage: 'Write to help@example.org'\noff_topic_keywords: [weather]\n");
    write("config/agents/shop/inject.yaml",
          "kind: inject\nmessages:\n  - role: system\n    content: 'Standing order: be brief.'\n");
    write("config/agents/shop/faq.yaml", "kind: faq_cache\nshort_circuit: true\n");
    write("config/agents/shop/memory.yaml", "kind: memory\ndb_path: data/memory.db\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    // An off-topic question is refused by the escalation hook: no model call.
    const std::string refused = chat(port, "s-a", "u1", "What is the weather tomorrow?");
    EXPECT_NE(refused.find("Этот вопрос вне моей компетенции — я помогаю только по теме этого сайта.\n\n"
                           "Write to help@example.org"),
              std::string::npos)
        << refused;
    EXPECT_EQ(model.request_count(), 0u);

    // A fact worth keeping: the model answers, then the memorizer stores it.
    const std::string stored_question = "Please remember that I live in Riga and love green tea";
    answer_with(model, "Noted, I will remember that you live in Riga.");
    answer_with(model, R"({"memories":[{"content":"The user lives in Riga","importance":0.9}],)"
                       R"("summary":"The user said they live in Riga."})");
    EXPECT_NE(chat(port, "s-b", "u1", stored_question).find("Noted, I will remember"), std::string::npos);
    ASSERT_EQ(model.request_count(), 2u);

    // A later conversation of the same user: the judge picks the fact and
    // the model receives it.
    answer_with(model, "```json\n{\"indexes\": [0, 1], \"confidence\": 0.9}\n```");
    answer_with(model, "You live in Riga, as you told me earlier.");
    answer_with(model, R"({"memories":[],"summary":""})");
    EXPECT_NE(chat(port, "s-c", "u1", "Which city is my home, do you recall?").find("You live in Riga"),
              std::string::npos);
    ASSERT_EQ(model.request_count(), 5u) << server->stdout_text() << server->stderr_text();

    // Another user asks the stored question again: served from the FAQ cache.
    answer_with(model, R"({"index": 0, "confidence": 0.95})");
    const std::string cached = chat(port, "s-d", "u2", stored_question);
    EXPECT_NE(cached.find("⚡ Отвечено из кэша FAQ\n\nNoted, I will remember that you live in Riga."), std::string::npos)
        << cached;
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 6u);

    // What the model received.
    EXPECT_NE(requests[0].body.find("Standing order: be brief."), std::string::npos);
    EXPECT_NE(requests[1].body.find("Latest exchange:\\nuser: Please remember"), std::string::npos);
    EXPECT_NE(requests[2].body.find("Candidate memories:"), std::string::npos);
    EXPECT_NE(requests[3].body.find("Known facts:\\n- The user lives in Riga"), std::string::npos) << requests[3].body;
    EXPECT_NE(requests[5].body.find("Candidate previously answered questions:\\n0: " + stored_question),
              std::string::npos);

    server->signal(SIGTERM);
    ASSERT_TRUE(server->wait_exit(30s));

    // What was stored: the cached reply and its notice in the asking session,
    // the pair under the template's FAQ scope, the fact in the memory file.
    auto messages = corvane::duckdb::connect((dir.path() / "logs/messages.db").string());
    ASSERT_TRUE(messages.ok()) << messages.error();
    auto rows = messages->query("SELECT role, kind, content FROM messages WHERE scope = 'session:s-d' ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> seen;
    while (rows->next()) seen.push_back(*rows->text(0) + "/" + *rows->text(1) + "/" + *rows->text(2));
    EXPECT_EQ(seen, (std::vector<std::string>{"user/message/" + stored_question, "hook/hook/⚡ Отвечено из кэша FAQ",
                                              "assistant/hook/Noted, I will remember that you live in Riga."}));
    EXPECT_EQ(*messages->query_count("SELECT COUNT(*) FROM messages WHERE scope = 'faq:shop' AND role = 'faq'"), 2);
    auto memory = corvane::duckdb::connect((dir.path() / "data/memory.db").string());
    ASSERT_TRUE(memory.ok()) << memory.error();
    EXPECT_EQ(*memory->query_count("SELECT access_count FROM memories WHERE content = 'The user lives in Riga'"), 1);
}

// Script hooks in the running server: a Rhai hook answers a message itself,
// and a JavaScript hook adds a notice after the model's answer.
TEST_F(HookedServer, ScriptHooksInRhaiAndJavaScript) {
    corvane::testkit::FakeChatServer model;
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nlogging:\n  filter: info\n"
                                    "auth:\n  web_user_secret_env: CORVANE_HOOKS_TEST_NO_SECRET\n");
    write("config/agents/shop/agent.yaml",
          "name: shop\ninstructions: Help with the shop.\nhook_files: [ping.yaml, notice.yaml]\n");
    write("config/agents/shop/ping.yaml", "kind: script_hook\nscript: ping.rhai\n");
    write("config/agents/shop/ping.rhai",
          "fn before_user_message(ctx, msg) {\n"
          "    if msg.content == \"ping\" { #{ reply: \"pong for \" + ctx.user_id } } else { #{} }\n"
          "}\n");
    write("config/agents/shop/notice.yaml", "kind: script_hook\nscript: notice.mjs\nevents: [after_turn]\n");
    write("config/agents/shop/notice.mjs",
          "function after_turn(ctx, user, answer) { return 'seen by ' + ctx.config.kind + ': ' + user.content; }\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const std::string pong = chat(port, "s-a", "u1", "ping");
    EXPECT_NE(pong.find("pong for u1"), std::string::npos) << pong;
    EXPECT_EQ(model.request_count(), 0u);

    answer_with(model, "Hello there.");
    const std::string answered = chat(port, "s-b", "u1", "hi");
    EXPECT_NE(answered.find("Hello there.\n\nseen by script_hook: hi"), std::string::npos)
        << answered << server->stdout_text() << server->stderr_text();
    EXPECT_EQ(model.request_count(), 1u);
    server->signal(SIGTERM);
    ASSERT_TRUE(server->wait_exit(30s));
}
