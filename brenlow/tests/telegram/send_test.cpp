// The Bot API sending calls against a scripted Bot API on 127.0.0.1.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "brenlow/telegram/send.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

namespace brenlow::telegram {
namespace {

using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;

// The word SECRET is what the network error test looks for in the logged fields, so it has to stay
// in the token.
constexpr const char* kToken = "123456:SECRET-token";

// The HTTP status is 200 unless given. The refusals sent with that default must still be
// recognised, so the sender has to go by the "ok" in the body.
ScriptedResponse reply(std::string body, int status = 200) {
    ScriptedResponse r;
    r.status = status;
    r.content_type = "application/json";
    r.chunks = {std::move(body)};
    return r;
}

const std::string kOk = R"({"ok":true,"result":{"message_id":1}})";

// Each test gets its own server, bot and log capture. The server is a member, so it is already
// constructed and has its port when the constructor body builds the api address.
struct SendFixture : testing::Test {
    FakeChatServer api;
    std::shared_ptr<TelegramBot> bot = std::make_shared<TelegramBot>();
    corvane::log::ScopedCapture logs;

    SendFixture() {
        bot->token = kToken;
        bot->template_name = "assistant";
        bot->settings.api_url = "http://127.0.0.1:" + std::to_string(api.port());
    }
    // The request target the Bot API expects, with the token inside the path:
    // "/bot123456:SECRET-token/sendMessage".
    std::string path(const char* method) const { return std::string("/bot") + kToken + "/" + method; }
};

TEST_F(SendFixture, HtmlRefusedForParsingGoesOnceMoreAsPlainText) {
    // Two equal refusals are queued: the first triggers the plain repeat, and the second shows
    // that the repeat is not followed by a third sending.
    api.enqueue(reply(R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})", 400));
    api.enqueue(reply(R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})", 400));
    corvane::testkit::run(send_telegram_message(bot, 42, "<b>x", std::string("HTML")));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, path("sendMessage"));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Bodies are compared as text, so the order of the keys is part of what is checked, here and
    // in the tests below.
    EXPECT_EQ(requests[0].body, R"({"chat_id":42,"text":"<b>x","parse_mode":"HTML"})");
    // The repeat drops parse_mode and leaves the text as it was, so the user would see the tag
    // "<b>" literally.
    EXPECT_EQ(requests[1].body, R"({"chat_id":42,"text":"<b>x"})");
    EXPECT_EQ(logs->count("sendMessage failed"), 0u);  // the second refusal goes unnoticed
}

TEST_F(SendFixture, OtherRefusalsAreLoggedOnceAndNotRepeated) {
    // The fields are the complete list expected in the log record, in order. A reply without
    // error_code and description gives a record with the chat alone. The 429 row has no "tries"
    // field, unlike the message in rate_limit_test.cpp that was sent three times.
    struct Case {
        const char* reply;
        std::optional<std::string> parse_mode;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {R"({"ok":false,"error_code":400,"description":"Bad Request: message is too long"})", "HTML",
         {{"chat", "42"}, {"code", "400"}, {"desc", "Bad Request: message is too long"}}},
        // A rate limit longer than the bot waits in all (rate_limit_test.cpp has the waits).
        {R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 600","parameters":{"retry_after":600}})",
         "HTML", {{"chat", "42"}, {"code", "429"}, {"desc", "Too Many Requests: retry after 600"}}},
        // Without a parse mode a "parse" refusal is not repeated either.
        {R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})", std::nullopt,
         {{"chat", "42"}, {"code", "400"}, {"desc", "Bad Request: can't parse entities"}}},
        {R"({"ok":false})", "HTML", {{"chat", "42"}}},
        // "parse" is searched case-sensitively.
        {R"({"ok":false,"error_code":400,"description":"PARSE error"})", "HTML",
         {{"chat", "42"}, {"code", "400"}, {"desc", "PARSE error"}}},
    };
    // The server and the log are shared by all rows, so the log is cleared and requests are
    // counted from where the previous row ended.
    for (const auto& c : cases) {
        logs->clear();
        const std::size_t before = api.request_count();
        api.enqueue(reply(c.reply));
        corvane::testkit::run(send_telegram_message(bot, 42, "text", c.parse_mode));
        EXPECT_EQ(api.request_count(), before + 1) << c.reply;
        const auto records = logs->find("sendMessage failed");
        ASSERT_EQ(records.size(), 1u) << c.reply;
        EXPECT_EQ(records[0].level, corvane::log::Level::Warn);
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& f : records[0].fields) fields.emplace_back(f.name, f.value);
        EXPECT_EQ(fields, c.fields) << c.reply;
    }
}

// A body that is not JSON carries no refusal to act on: the HTML text is not repeated as plain
// text, although the status is 502.
TEST_F(SendFixture, UnreadableReplyEndsQuietly) {
    api.enqueue(reply("<html>502 Bad Gateway</html>", 502));
    corvane::testkit::run(send_telegram_message(bot, 42, "x", std::string("HTML")));
    EXPECT_EQ(api.request_count(), 1u);
    // Other records may be present; what must be missing is "sendMessage failed".
    EXPECT_TRUE(logs->records().empty() || logs->count("sendMessage failed") == 0);
}

// The token is part of the request's address, so an error text quoting that address would carry it
// into the log.
TEST_F(SendFixture, NetworkErrorIsLoggedWithoutTheToken) {
    bot->settings.api_url = "http://127.0.0.1:1";  // nothing listens
    corvane::testkit::run(send_telegram_message(bot, 42, "x", std::nullopt));
    const auto records = logs->find("sendMessage network error");
    ASSERT_EQ(records.size(), 1u);
    // Searches the fields of all captured records and not just those of the network error, since
    // the token could turn up in another one.
    for (const auto& record : logs->records())
        for (const auto& f : record.fields) EXPECT_EQ(f.value.find("SECRET"), std::string::npos) << f.value;
}

// The Bot API reads a message and closes the connection without a reply. The
// connection was a kept one (an earlier message used it): the message still
// goes out once, and the loss is logged.
TEST_F(SendFixture, AMessageWhoseConnectionClosesWithoutAReplyGoesOutOnce) {
    api.enqueue(reply(kOk));
    ScriptedResponse hang_up;
    hang_up.hang_up = true;
    api.enqueue(hang_up);
    api.enqueue(reply(kOk));  // what a second sending would get
    // Both messages go out within one run, which lets the second use the connection kept from the
    // first. The bot is a parameter so that it lives in the coroutine's frame.
    corvane::testkit::run([](BotRef bot) -> boost::asio::awaitable<void> {
        co_await send_telegram_message(bot, 42, "first", std::nullopt);
        co_await send_telegram_message(bot, 42, "second", std::nullopt);
    }(bot));
    const auto requests = api.requests();
    // The third queued reply stays unused. Without a reply the sender cannot know whether the
    // message was delivered, and sending it again could show it to the user twice.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, R"({"chat_id":42,"text":"second"})");
    const auto records = logs->find("sendMessage network error");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].field("chat"), "42");
}

TEST_F(SendFixture, HtmlMessagesInOrderAndNothingForAnEmptyText) {
    corvane::testkit::run(send_html(bot, 7, ""));
    // A text can also become empty on the way: this one consists of raw HTML, of which nothing is
    // left to send, and an empty message would be refused.
    corvane::testkit::run(send_html(bot, 7, "<div>\nonly html\n</div>\n"));
    EXPECT_EQ(api.request_count(), 0u);
    // Together 3000 + 2 + 3000 = 6002 characters, more than the 4096 a Telegram message may hold.
    // The split falls on the blank line, which ends up in neither message.
    const std::string a(3000, 'a'), b(3000, 'b');
    api.enqueue(reply(kOk));
    api.enqueue(reply(kOk));
    corvane::testkit::run(send_html(bot, 7, a + "\n\n" + b));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"chat_id":7,"text":")" + a + R"(","parse_mode":"HTML"})");
    EXPECT_EQ(requests[1].body, R"({"chat_id":7,"text":")" + b + R"(","parse_mode":"HTML"})");
}

// Covers both ends: a button with no text to sit under, and a text of several messages.
TEST_F(SendFixture, LoadMoreButtonOnlyUnderTheLastMessage) {
    const std::string token = "0f8fad5b-d9cb-469f-a165-70867728950e";
    api.enqueue(reply(kOk));
    // A keyboard cannot be sent without a message, so an empty text is replaced by "…" here, where
    // send_html sends nothing.
    corvane::testkit::run(send_html_with_load_more(bot, -5, "", token));
    // Any two of these exceed 4096 characters together, so the text becomes three messages.
    const std::string a(3000, 'a'), b(3000, 'b'), c(3000, 'c');
    for (int i = 0; i < 3; ++i) api.enqueue(reply(kOk));
    corvane::testkit::run(send_html_with_load_more(bot, -5, a + "\n\n" + b + "\n\n" + c, token));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string keyboard =
        R"("reply_markup":{"inline_keyboard":[[{"text":"📄 Load more","callback_data":"loadmore:)" + token + R"("}]]})";
    EXPECT_EQ(requests[0].body, R"({"chat_id":-5,"text":"…",)" + keyboard + R"(,"parse_mode":"HTML"})");
    // Request 0 belongs to the earlier call with the empty text; 1 to 3 are the long text, of
    // which only the last may carry the button.
    EXPECT_EQ(requests[1].body.find("reply_markup"), std::string::npos);
    EXPECT_EQ(requests[2].body.find("reply_markup"), std::string::npos);
    EXPECT_EQ(requests[3].body, R"({"chat_id":-5,"text":")" + c + R"(",)" + keyboard + R"(,"parse_mode":"HTML"})");
    // 9 characters of "loadmore:" and 36 of the token, within the 64 bytes the Bot API allows for
    // callback_data.
    EXPECT_EQ(("loadmore:" + token).size(), 45u);
}

// Without a text the key is left out rather than sent as null. The answer to this call is not
// evaluated: "not json" leaves no trace in the log.
TEST_F(SendFixture, CallbackAnswerBodies) {
    api.enqueue(reply(R"({"ok":true,"result":true})"));
    api.enqueue(reply("not json"));
    corvane::testkit::run(answer_callback_query(bot, "cq-1", std::nullopt));
    corvane::testkit::run(answer_callback_query(bot, "cq-2", std::string("Сессия завершена")));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, path("answerCallbackQuery"));
    EXPECT_EQ(requests[0].body, R"({"callback_query_id":"cq-1"})");
    EXPECT_EQ(requests[1].body, R"({"callback_query_id":"cq-2","text":"Сессия завершена"})");
    EXPECT_TRUE(logs->records().empty());
}

TEST(TelegramSettings, ApiAddressFromTheEnvironment) {
    {
        // The inner block ends this override before the next one begins, so the two settings of
        // the variable do not overlap.
        corvane::platform::ScopedEnv env;
        env.unset("CORVANE_TELEGRAM_API_URL");
        EXPECT_EQ(TelegramSettings::from_env().api_url, "https://api.telegram.org");
    }
    corvane::platform::ScopedEnv env;
    env.set("CORVANE_TELEGRAM_API_URL", "http://127.0.0.1:9/tg/");
    const auto settings = TelegramSettings::from_env();
    // The trailing slash is dropped and the path "/tg" kept; otherwise the address built below
    // would contain "/tg//bot".
    EXPECT_EQ(settings.api_url, "http://127.0.0.1:9/tg");
    TelegramBot bot;
    bot.token = "1:ab";
    bot.settings = settings;
    EXPECT_EQ(bot.method_url("getUpdates"), "http://127.0.0.1:9/tg/bot1:ab/getUpdates");
    // The token is replaced wherever it occurs, inside the address as well as twice in a row with
    // nothing between.
    EXPECT_EQ(bot.redact("GET http://x/bot1:ab/getUpdates: 1:ab1:ab"), "GET http://x/bot<redacted>/getUpdates: <redacted><redacted>");
}

}  // namespace
}  // namespace brenlow::telegram
