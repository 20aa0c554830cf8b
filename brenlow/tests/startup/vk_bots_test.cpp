// VK bots at start-up, with the real server program, the fake VK API and
// the fake model.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/fake_bot_api.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"
#include "vk/fake_vk_api.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using brenlow::vk::testing_support::FakeVkApi;
using brenlow::vk::testing_support::vk_message_event;

namespace {

// As with the Telegram token, only the readable tail is searched for, which also finds a token
// logged without its prefix.
constexpr const char* kVkToken = "vk1.a.TOKEN-never-logged";

// Both messengers have a fake here, because one test runs an agent with a telegram and a vk
// section and compares the order of their records. SetUp writes one agent, helper; tests add
// others or overwrite its file before start().
struct VkStartup : ServerFixture {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::FakeBotApi telegram;
    FakeVkApi api;

    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nlogging:\n  filter: brenlow=info\n");
        // A slash is appended to the address, so the calls reach the fake only if the program
        // copes with a base address in this form.
        env["CORVANE_VK_API_URL"] = api.api_url() + "/";
        env["CORVANE_TELEGRAM_API_URL"] = telegram.base_url();
        env["VK_TOKEN"] = kVkToken;
        env["TG_TOKEN"] = "4242:tg";
        env["VK_EMPTY"] = "";
        write("config/agents/helper/agent.yaml",
              "name: helper\ninstructions: Help.\nwelcome: Привет!\nvk:\n  token_env: VK_TOKEN\n  group_id: 42\n"
              "  poll_wait: 1\n");
    }
    // GoogleTest runs this before the members are destroyed, and also when an ASSERT ended the
    // test body early, so neither fake is still holding when its destructor starts.
    void TearDown() override {
        api.stop_holding();
        telegram.stop_holding();
    }
};

// Overlapping matches count, since the search moves on by one character: "a_a" is found twice in
// "a_a_a".
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(VkStartup, BotsWarningsAndTheirOrder) {
    // This agent shares VK_TOKEN with helper and names no group_id, so two VK bots are expected on
    // one token, of which only helper's has a configured group.
    write("config/agents/both/agent.yaml",
          "name: both\ninstructions: Help.\ntelegram:\n  token_env: TG_TOKEN\nvk:\n  token_env: VK_TOKEN\n");
    write("config/agents/nameless/agent.yaml", "name: nameless\ninstructions: Help.\nvk: {}\n");
    write("config/agents/unset/agent.yaml", "name: unset\ninstructions: Help.\nvk:\n  token_env: VK_MISSING\n");
    write("config/agents/empty/agent.yaml", "name: empty\ninstructions: Help.\nvk:\n  token_env: VK_EMPTY\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // Two checks may come from one bot polling twice; that both bots run is settled by the counts
    // of log records below.
    ASSERT_TRUE(api.wait_for("a_check", 2, 30s));
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();

    for (const char* agent : {"helper", "both"})
        EXPECT_EQ(count_of(out, std::string("VK bot started for agent '") + agent + "' (token from env VK_TOKEN)"), 1u)
            << out;
    EXPECT_EQ(count_of(out, "Agent 'nameless' has a vk section without token_env — skipping bot"), 1u) << out;
    EXPECT_EQ(count_of(out, "VK bot for 'unset' skipped: env var 'VK_MISSING' is not set"), 1u) << out;
    EXPECT_EQ(count_of(out, "VK bot for 'empty' skipped: env var 'VK_EMPTY' is not set"), 1u) << out;
    EXPECT_EQ(count_of(out, "vk long poll started"), 2u) << out;
    // Every Telegram record comes before every VK record.
    const auto telegram_record = out.find("Telegram bot started for agent 'both'");
    // This stops the test if the record is missing, because npos would make each comparison below
    // fail with a misleading message.
    ASSERT_NE(telegram_record, std::string::npos) << out;
    // Each find returns the first match, so if that one comes after the Telegram record, the later
    // ones do too. The third text matches the skip warnings, as a started bot is logged with "for
    // agent" instead.
    for (const char* vk_record : {"VK bot started", "has a vk section", "VK bot for '"})
        EXPECT_LT(telegram_record, out.find(vk_record)) << vk_record;
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;

    // The group named by the section goes with the call, and with the method's own field.
    bool named = false;
    // One matching call is enough, because the agent both has no group_id in its file and its
    // calls need not carry 42.
    for (const auto& call : api.calls("groups.getLongPollServer"))
        if (call.request.body.find("&group_id=42&group_id=42") != std::string::npos) named = true;
    EXPECT_TRUE(named);
}

TEST_F(VkStartup, AConversationThroughTheProgram) {
    model.enqueue_text({"**Ответ** агента"});
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    ASSERT_TRUE(api.wait_for("a_check", 1, 30s));
    // VK numbers group chats from 2000000000 upwards, so this message comes from chat 1, and the
    // answers must go to that peer and not to the sender 12345.
    api.push_events({vk_message_event(2000000001, 12345, "Как дела?")});
    ASSERT_TRUE(api.wait_for("messages.send", 2, 60s)) << server->stdout_text();
    // The second send is recorded before the turn has necessarily ended; the pause gives the
    // program time to log "vk turn finished", which is counted below.
    std::this_thread::sleep_for(300ms);
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();
    std::vector<std::string> texts;
    for (const auto& call : api.calls("messages.send")) {
        EXPECT_EQ(call.field("peer_id"), "2000000001");
        EXPECT_EQ(call.field("access_token"), kVkToken);
        // A call without a message field becomes an empty text, so it shows up as a difference in
        // the list below.
        texts.push_back(call.field("message").value_or(""));
    }
    // VK gets plain text: the asterisks around the first word of the model's answer are gone.
    EXPECT_EQ(texts, (std::vector<std::string>{"Привет!", "Ответ агента"}));
    EXPECT_GE(api.count("messages.setActivity"), 2u);
    ASSERT_EQ(model.request_count(), 1u);
    EXPECT_NE(model.requests()[0].body.find("Как дела?"), std::string::npos);
    EXPECT_EQ(count_of(out, "vk message received"), 1u) << out;
    // The length counts characters, not bytes: the question has seven Cyrillic letters, a space
    // and a question mark, which makes 9, while its UTF-8 form takes 16 bytes.
    EXPECT_NE(out.find("text_len=9"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "vk turn finished"), 1u) << out;
    // The answer is measured as the model wrote it, with its markup: 2 + 5 + 2 for the bold word,
    // 1 for the space and 6 for the second word give 16. The text sent to VK has 12 characters.
    EXPECT_NE(out.find("answer_len=16"), std::string::npos) << out;
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;
}

TEST_F(VkStartup, ChartsAndTablesOfAToolThroughTheProgram) {
    // This replaces the file from SetUp and leaves out the welcome, so the first message sent is
    // already the notice of a tool call.
    write("config/agents/helper/agent.yaml",
          "name: helper\ninstructions: Help.\ntool_files: [tools/sales.yaml, tools/cities.yaml]\n"
          "vk:\n  token_env: VK_TOKEN\n  poll_wait: 1\n  show_typing: false\n");
    write("config/agents/helper/tools/sales.yaml",
          "kind: chart_tool\nname: sales\ndescription: Sales.\nparameters: {type: object}\n"
          "data: {type: bar, title: Продажи, labels: [янв, фев], series: [{name: x, values: [1, 2]}]}\n");
    // The second row has no n, which lets the test see how a missing cell is shown: as a dash in
    // the expected table.
    write("config/agents/helper/tools/cities.yaml",
          "kind: table_tool\nname: cities\ndescription: Cities.\nparameters: {type: object}\n"
          "data: [{city: Омск, n: 1}, {city: Тверь}]\n");
    // Builds one streamed model answer that calls a single tool with empty arguments. The first
    // chunk carries the call, the second the finish reason tool_calls and the token usage, and the
    // [DONE] line closes the stream.
    auto call = [](const std::string& id, const std::string& name) {
        corvane::Json delta = {
            {"choices",
             {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", id}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}}}}}}};
        corvane::Json end = {{"choices", {{{"delta", corvane::Json::object()}, {"finish_reason", "tool_calls"}}}},
                             {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
        corvane::testkit::ScriptedResponse r;
        r.chunks = {corvane::testkit::sse_data(delta.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
        return r;
    };
    // The model is asked three times in one turn: it calls sales, then cities, and after both
    // results gives the final text. The responses are queued in that order.
    model.enqueue(call("c1", "sales"));
    model.enqueue(call("c2", "cities"));
    model.enqueue_text({"Готово"});
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    ASSERT_TRUE(api.wait_for("a_check", 1, 30s));
    api.push_events({vk_message_event(5, 5, "отчёт")});
    // Five messages are due: a notice and a result for each of the two tools, then the closing
    // text.
    ASSERT_TRUE(api.wait_for("messages.send", 5, 60s)) << server->stdout_text() << server->stderr_text();
    std::this_thread::sleep_for(300ms);
    server->signal(SIGTERM);
    server->wait_exit(60s);
    const std::string out = server->stdout_text() + server->stderr_text();
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& c : api.calls("messages.send"))
        sent.emplace_back(c.field("message").value_or(""), c.field("attachment").value_or(""));
    // Text and attachment are compared as pairs, so a picture sent with a caption, or a table sent
    // as a picture, would fail. The table's header line comes from the keys of the rows.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"🔧 sales", ""},
                                                                      {"", "photo-42_7"},
                                                                      {"🔧 cities", ""},
                                                                      {"city | n\nОмск | 1\nТверь | —", ""},
                                                                      {"Готово", ""}}))
        << out;
    // The chart was drawn by the program and uploaded as a PNG picture.
    const auto uploads = api.calls("upload.photo");
    // The ASSERTs on the sizes guard the indexing that follows.
    ASSERT_EQ(uploads.size(), 1u);
    const auto parts = uploads[0].parts();
    ASSERT_EQ(parts.size(), 1u);
    // These eight bytes are the signature that starts every PNG file.
    EXPECT_EQ(parts[0].data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(out.find("TOKEN-never-logged"), std::string::npos) << out;
}
