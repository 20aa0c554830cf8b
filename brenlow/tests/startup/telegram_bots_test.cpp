// Telegram bots at start-up, with the real server program, the fake Bot API
// and the fake model.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/fake_bot_api.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

// The tests search the output for the tail TOKEN-never-logged, not just for the full value, so a
// log line that carries only the secret half after the colon is caught too.
constexpr const char* kToken = "424242:TOKEN-never-logged";

// The agents cover each way a telegram section can be filled in: two share a good token, one has
// no token_env, one names a variable that is absent, one names an empty variable, and one has no
// section. Environment and files must be in place before start(), so a test that needs something
// else changes them first.
struct TelegramStartup : ServerFixture {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::FakeBotApi api;

    void SetUp() override {
        ServerFixture::SetUp();
        // Debug for the channel: every line it writes is searched for the token.
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nlogging:\n  filter: brenlow=debug\n");
        env["CORVANE_TELEGRAM_API_URL"] = api.base_url();
        env["TG_TOKEN"] = kToken;
        // TG_EMPTY is set but empty, while TG_MISSING, named by the agent unset, is put in the
        // environment nowhere here. Both are expected to end in the same "is not set" warning.
        env["TG_EMPTY"] = "";
        write("config/agents/helper/agent.yaml",
              "name: helper\ninstructions: Help.\nwelcome: Привет!\ntelegram:\n  token_env: TG_TOKEN\n");
        write("config/agents/twin/agent.yaml", "name: twin\ninstructions: Help.\ntelegram:\n  token_env: TG_TOKEN\n");
        write("config/agents/nameless/agent.yaml", "name: nameless\ninstructions: Help.\ntelegram: {}\n");
        write("config/agents/unset/agent.yaml", "name: unset\ninstructions: Help.\ntelegram:\n  token_env: TG_MISSING\n");
        write("config/agents/empty/agent.yaml", "name: empty\ninstructions: Help.\ntelegram:\n  token_env: TG_EMPTY\n");
        write("config/agents/plain/agent.yaml", "name: plain\ninstructions: Help.\n");
    }
};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The tests compare the result with an exact number to catch a record written
// twice as well as a missing one.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(TelegramStartup, BotsAndWarnings) {
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // Two agents with one token: two bots, each polling on its own.
    ASSERT_TRUE(api.wait_for("getUpdates", 2, 30s));
    // wait_for returns as soon as two polls are recorded; the pause leaves the program time to
    // write more before it is told to stop.
    std::this_thread::sleep_for(200ms);
    server->signal(SIGTERM);
    server->wait_exit(60s);
    // The output is read after the exit, so lines written during shutdown are searched as well.
    const std::string out = server->stdout_text() + server->stderr_text();
    for (const auto& poll : api.calls("getUpdates")) EXPECT_EQ(poll.token, kToken);

    for (const char* agent : {"helper", "twin"})
        EXPECT_EQ(count(out, std::string("Telegram bot started for agent '") + agent + "' (token from env TG_TOKEN)"),
                  1u)
            << out;
    EXPECT_EQ(count(out, "Agent 'nameless' has a telegram section without token_env — skipping bot"), 1u) << out;
    EXPECT_EQ(count(out, "Telegram bot for 'unset' skipped: env var 'TG_MISSING' is not set"), 1u) << out;
    EXPECT_EQ(count(out, "Telegram bot for 'empty' skipped: env var 'TG_EMPTY' is not set"), 1u) << out;
    // This matches the wording of a skip warning. A started bot would read "for agent 'plain'",
    // and the count of two pollers below rules that out.
    EXPECT_EQ(out.find("for 'plain'"), std::string::npos) << out;
    EXPECT_EQ(count(out, "telegram poller started"), 2u) << out;
    // find gives the first position of each text. If the templates line were missing, its position
    // would be npos, the largest value, and the comparison would fail.
    EXPECT_LT(out.find("Agent templates ready"), out.find("Telegram bot started"));
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;
}

TEST_F(TelegramStartup, AConversationThroughTheProgram) {
    // The agent twin has to go because it polls with the same token and could take the update
    // meant for helper.
    for (const char* agent : {"twin", "nameless", "unset", "empty"})
        std::filesystem::remove_all(dir.path() / "config/agents" / agent);
    model.enqueue_text({"Hello from the agent"});
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    api.push_update(corvane::testkit::tg_text_update(1, 555, 77, "hi"), kToken);
    // One incoming message brings two outgoing ones, the welcome and then the model's answer, so
    // waiting for a single call would stop the server too early.
    ASSERT_TRUE(api.wait_for("sendMessage", 2, 60s)) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();
    std::vector<std::string> texts;
    for (const auto& call : api.calls("sendMessage")) {
        EXPECT_EQ(call.json()["chat_id"], 555);
        texts.push_back(call.json()["text"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Привет!", "Hello from the agent"}));
    // One request for two messages shows that the welcome comes from the agent's file and not from
    // the model. It is an ASSERT because the next line indexes the first request.
    ASSERT_EQ(model.request_count(), 1u);
    EXPECT_NE(model.requests()[0].body.find("\"hi\""), std::string::npos);
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;
}

TEST_F(TelegramStartup, TransportFailuresKeepTheTokenOutOfTheLog) {
    // Nothing answers on the API's address: every call fails in transport.
    env["CORVANE_TELEGRAM_API_URL"] = "http://127.0.0.1:" + std::to_string(corvane::testkit::refused_port());
    auto server = start();
    // The server has to become healthy even though its bots can't reach the API.
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // Two polls that failed and were retried, however long they take here.
    EXPECT_TRUE(server->wait_output("telegram poll failed — retrying", 60s, 2)) << server->stdout_text();
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();
    // Retries go on until the signal arrives, so the number of records varies and only a lower
    // bound can be checked.
    EXPECT_GE(count(out, "getUpdates network error"), 2u) << out;
    EXPECT_GE(count(out, "telegram poll failed — retrying"), 2u) << out;
    // The Bot API carries the token in the path of the URL, so an error text that quoted the
    // address would reveal it.
    EXPECT_EQ(out.find(kToken), std::string::npos) << out;
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;
}
