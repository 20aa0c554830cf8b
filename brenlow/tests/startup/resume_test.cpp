// A conversation goes on after the server let it go: the real server stopped
// (SIGTERM or SIGKILL) and started again on the same folders, or the session
// ended by its idle time. The next message of its own user reaches the model
// with the earlier conversation; another caller, or a closed session, never
// gets it.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_bot_api.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
using nlohmann::json;

namespace {

std::string chat_body(const std::string& text, const std::string& session) {
    return json{{"model", "helper"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}}.dump();
}

ScriptedResponse tool_call_round() {
    const json call = {
        {"choices",
         {{{"delta",
            {{"tool_calls",
              {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", "lookup"}, {"arguments", R"({"q":"cats"})"}}}}}}}}}}}};
    const json end = {{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// The conversation the model was sent in request `i`, the system message
// left out: "role:content" each, a tool call as "assistant:calls <name>".
std::vector<std::string> sent(const FakeChatServer& model, std::size_t i) {
    std::vector<std::string> out;
    const json body = json::parse(model.requests().at(i).body);
    for (const auto& m : body["messages"]) {
        if (m["role"] == "system") continue;
        std::string line = m["role"].get<std::string>() + ":";
        if (m.contains("tool_calls") && m["tool_calls"].is_array())
            line += "calls " + m["tool_calls"][0]["function"]["name"].get<std::string>();
        else if (m["role"] == "tool")
            line += "answers " + m.value("tool_call_id", std::string());
        else if (m["content"].is_string())
            line += m["content"].get<std::string>();
        out.push_back(std::move(line));
    }
    return out;
}

struct Resume : ServerFixture {
    FakeChatServer model;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ServerFixture::SetUp();
        config("");
        write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\ntools: [lookup]\n");
    }
    // `kernel`: more of that section; `more`: more sections.
    void config(const std::string& kernel, const std::string& more = {}) {
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n" + kernel +
                                        "logging:\n  filter: warn\n" + more);
    }
    void up() {
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }
    void stop(int signal) {
        server->signal(signal);
        const auto code = server->wait_exit(60s);
        if (signal == SIGTERM) {
            ASSERT_EQ(code, std::optional<int>(0)) << server->stderr_text();
        }
    }
    std::map<std::string, std::string> tickets;  // by user: what the widget holds
    // The signed ticket of `user` (the web-user secret outlives a restart).
    std::string ticket(const std::string& user) {
        if (auto it = tickets.find(user); it != tickets.end()) return it->second;
        auto got = http_request(port, "POST", "/v1/user-ticket", {{"content-type", "application/json"}},
                                json{{"user_id", user}}.dump());
        EXPECT_TRUE(got && got->status == 200) << (got ? got->body : "no answer");
        if (!got || got->status != 200) return {};
        const json body = json::parse(got->body);
        EXPECT_EQ(body["user_id"], user);
        return tickets[user] = body["token"].get<std::string>();
    }
    // One turn as `user` (none: a caller without one): the events it got.
    std::vector<SseEvent> say(const std::string& text, const std::optional<std::string>& user,
                              const std::string& session = "demo-1") {
        const std::string proof = user ? "x-user-token: " + ticket(*user) + "\r\n" : std::string();
        ChatClient client(port, chat_body(text, session), proof);
        EXPECT_EQ(client.status(), 200) << server->stdout_text() << server->stderr_text();
        return parse_sse(client.rest());
    }
    static bool done(const std::vector<SseEvent>& events) {
        for (const auto& e : events)
            if (e.event == "done") return true;
        return false;
    }
    json session_view(const std::string& id = "demo-1") {
        auto got = http_get(port, "/v1/sessions/" + id);
        EXPECT_TRUE(got && got->first == 200) << (got ? got->second : "no answer");
        return got ? json::parse(got->second) : json();
    }
    // The texts of the session view's messages, oldest first.
    std::vector<std::string> shown(const std::string& id = "demo-1") {
        std::vector<std::string> out;
        const json view = session_view(id);
        for (const auto& m : view["context"]["messages"])
            if (m["role"] != "system" && m["content"].is_string() && !m["content"].get<std::string>().empty())
                out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
        return out;
    }
};

const std::vector<std::string> kFirstTurn = {"user:My name is Bob", "assistant:Hi Bob."};

}  // namespace

TEST_F(Resume, AStoppedServerGoesOnWithTheConversation) {
    for (int signal : {SIGTERM, SIGKILL}) {
        const std::string session = signal == SIGTERM ? "demo-1" : "demo-2";
        const std::size_t before = model.request_count();
        model.enqueue_text({"<ANSWER>\n", "Hi Bob."});
        model.enqueue_text({"<ANSWER>\n", "You are Bob."});
        up();
        ASSERT_TRUE(done(say("My name is Bob", "bob", session)));
        stop(signal);  // SIGKILL: what the client was told of is on the disk
        up();
        ASSERT_TRUE(done(say("What is my name?", "bob", session)));
        ASSERT_EQ(model.request_count(), before + 2);
        auto expected = kFirstTurn;
        expected.push_back("user:What is my name?");
        EXPECT_EQ(sent(model, before + 1), expected) << signal;
        // One session: the earlier messages with the new ones, each once.
        expected.push_back("assistant:You are Bob.");
        EXPECT_EQ(shown(session), expected) << signal;
        stop(SIGTERM);
    }
}

TEST_F(Resume, AnIdleExpiryKeepsTheConversationAndToolCalls) {
    config("  session_ttl_secs: 1\n  session_cleanup_interval_secs: 1\n");
    model.enqueue(tool_call_round());
    model.enqueue_text({"<ANSWER>\n", "No cats."});
    model.enqueue_text({"<ANSWER>\n", "Still none."});
    up();
    ASSERT_TRUE(done(say("find cats", "bob")));
    // The sweep ends the session: its view is the finished one.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (session_view()["status"] != "session_expired" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(session_view()["status"], "session_expired");
    ASSERT_TRUE(done(say("and dogs?", "bob")));
    ASSERT_EQ(model.request_count(), 3u);
    EXPECT_EQ(sent(model, 2), (std::vector<std::string>{"user:find cats", "assistant:calls lookup",
                                                        "tool:answers call-1", "assistant:No cats.",
                                                        "user:and dogs?"}));
    stop(SIGTERM);
}

TEST_F(Resume, OnlyTheSessionsOwnUserGetsItBack) {
    model.enqueue_text({"<ANSWER>\n", "Hi Bob."});
    model.enqueue_text({"<ANSWER>\n", "Hello."});
    up();
    ASSERT_TRUE(done(say("My name is Bob", "bob")));
    ASSERT_TRUE(done(say("Hi", std::nullopt, "open-1")));  // a session without a user
    stop(SIGTERM);
    model.enqueue_text({"<ANSWER>\n", "Hello, stranger."});
    up();
    // Knowing the id is not enough: another user, or a caller without one,
    // is refused, as for the live session; nothing reaches the model.
    for (const auto& caller : {std::optional<std::string>("mallory"), std::optional<std::string>()}) {
        std::string said;
        for (const auto& e : say("What is my name?", caller)) said += e.data;
        EXPECT_NE(said.find("belongs to another user"), std::string::npos) << said;
    }
    EXPECT_EQ(model.request_count(), 2u);
    // Nobody proves a session without a user to be theirs: it starts afresh.
    ASSERT_TRUE(done(say("Who am I?", std::nullopt, "open-1")));
    ASSERT_EQ(model.request_count(), 3u);
    EXPECT_EQ(sent(model, 2), (std::vector<std::string>{"user:Who am I?"}));
    stop(SIGTERM);
}

TEST_F(Resume, AClosedSessionStartsEmpty) {
    model.enqueue_text({"<ANSWER>\n", "Hi Bob."});
    model.enqueue_text({"<ANSWER>\n", "I do not know."});
    up();
    ASSERT_TRUE(done(say("My name is Bob", "bob")));
    auto closed = http_request(port, "DELETE", "/v1/sessions/demo-1");
    ASSERT_TRUE(closed && closed->status == 200) << (closed ? closed->body : "no answer");
    stop(SIGKILL);  // the closing is on the disk once it is answered
    up();
    ASSERT_TRUE(done(say("What is my name?", "bob")));
    ASSERT_EQ(model.request_count(), 2u);
    EXPECT_EQ(sent(model, 1), (std::vector<std::string>{"user:What is my name?"}));
    stop(SIGTERM);
}

TEST_F(Resume, ATelegramChatGoesOnWithItsSender) {
    constexpr const char* kToken = "424242:TOKEN";
    corvane::testkit::FakeBotApi api;
    env["CORVANE_TELEGRAM_API_URL"] = api.base_url();
    env["TG_TOKEN"] = kToken;
    write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\ntelegram:\n  token_env: TG_TOKEN\n");
    model.enqueue_text({"<ANSWER>\n", "Hi Bob."});
    model.enqueue_text({"<ANSWER>\n", "You are Bob."});
    up();
    api.push_update(corvane::testkit::tg_text_update(1, 555, 77, "My name is Bob"), kToken);
    ASSERT_TRUE(api.wait_for("sendMessage", 1, 60s)) << server->stdout_text();
    stop(SIGTERM);
    up();
    api.push_update(corvane::testkit::tg_text_update(2, 555, 77, "What is my name?"), kToken);
    ASSERT_TRUE(api.wait_for("sendMessage", 2, 60s)) << server->stdout_text();
    ASSERT_EQ(model.request_count(), 2u);
    EXPECT_EQ(sent(model, 1), (std::vector<std::string>{"user:My name is Bob", "assistant:Hi Bob.",
                                                        "user:What is my name?"}));
    stop(SIGTERM);
}

TEST_F(Resume, ASessionLetGoIsClosedByItsOwnRule) {
    config("", "auth:\n  admin_tokens:\n    ops: tok-ops-0123456789\n");  // no caller here is an administrator
    model.enqueue_text({"<ANSWER>\n", "Hi Bob."});
    model.enqueue_text({"<ANSWER>\n", "I do not know."});
    up();
    ASSERT_TRUE(done(say("My name is Bob", "bob")));
    stop(SIGTERM);
    up();
    // The widget's close of a session the server no longer holds: another
    // user is refused, its own user closes it.
    auto refused = http_request(port, "POST", "/v1/sessions/demo-1", {{"x-user-token", ticket("mallory")}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
    auto closed = http_request(port, "POST", "/v1/sessions/demo-1", {{"x-user-token", ticket("bob")}});
    ASSERT_TRUE(closed && closed->status == 200) << (closed ? closed->body : "no answer");
    auto again = http_request(port, "POST", "/v1/sessions/demo-1", {{"x-user-token", ticket("bob")}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404) << again->body;
    ASSERT_TRUE(done(say("What is my name?", "bob")));
    ASSERT_EQ(model.request_count(), 2u);
    EXPECT_EQ(sent(model, 1), (std::vector<std::string>{"user:What is my name?"}));
    stop(SIGTERM);
}
