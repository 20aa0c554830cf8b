// Sends the Bot API refuses for the rate (429 with parameters.retry_after):
// waited out on the manual clock and sent again, within the bot's bounds,
// a chat's messages in order while the other chats go on.
#include <gtest/gtest.h>

#include <thread>

#include "bot_fixture.hpp"
#include "bot_runner.hpp"
#include "brenlow/telegram/poller.hpp"
#include "brenlow/telegram/send.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::telegram {
namespace {

using corvane::testkit::FakeBotApi;
using corvane::testkit::tg_text_update;
using testing_support::advance_when_waiting;
using testing_support::BotFixture;
using testing_support::BotRunner;
using testing_support::eventually;
using namespace std::chrono_literals;

const std::string kHelpReply =
    "Доступные команды:\n/start — помощь\n/reset — сбросить диалог\n/status — состояние агента и бюджет";
const std::string kNoSession = "Активной сессии нет — напишите что-нибудь, чтобы начать.";

// The bot runs on a BotRunner while the test body moves the manual clock, so a wait asked for in
// seconds costs the test no such time. The runner sits behind a pointer so that TearDown can end
// it at a chosen moment rather than with the members.
struct TelegramRateLimit : BotFixture {
    corvane::platform::ScopedManualClock clock;
    std::unique_ptr<BotRunner> runner = std::make_unique<BotRunner>();

    void TearDown() override {
        // The order counts: the fake api stops holding, then the runner is destroyed, and the
        // token check comes last so that it also covers what the bot logged while ending.
        api.stop_holding();
        runner.reset();
        EXPECT_FALSE(token_logged());
    }
    // Lists each sending to the chat in the order the fake api recorded them, refused ones
    // included. A text refused once and then accepted therefore appears twice.
    std::vector<std::string> texts_of(std::int64_t chat) const {
        std::vector<std::string> out;
        for (const auto& call : api.calls("sendMessage"))
            if (call.chat() == chat) out.push_back(call.json()["text"]);
        return out;
    }
};

TEST_F(TelegramRateLimit, AWaitIsSpentInTheChatAloneAndItsMessagesKeepTheirOrder) {
    // One refusal for chat 5 alone; its next sending and those to chat 6 are accepted.
    api.script("sendMessage", {FakeBotApi::too_many_requests(3)}, 5);
    api.push_updates({tg_text_update(1, 5, 5, "/help"), tg_text_update(2, 5, 5, "/status"),
                      tg_text_update(3, 6, 6, "/help")});
    runner->spawn(run_telegram_poller(bot));
    // Chat 6 is answered while chat 5 waits.
    ASSERT_TRUE(eventually([&] { return texts_of(6).size() == 1 && texts_of(5).size() == 1; }));
    // The fake api can record the sending before the bot has dealt with the refusal, so the log
    // record is awaited separately before its fields are read.
    ASSERT_TRUE(eventually([&] { return logs->count("telegram rate limit — waiting") == 1; }));
    const auto waiting = logs->find("telegram rate limit — waiting")[0];
    EXPECT_EQ(waiting.field("chat"), std::optional<std::string>("5"));
    EXPECT_EQ(waiting.field("method"), std::optional<std::string>("sendMessage"));
    EXPECT_EQ(waiting.field("secs"), std::optional<std::string>("3"));
    // Two of the three seconds pass, which must not be enough for a second sending.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    // A real pause, which the manual clock does not notice. It gives a sending made too early the
    // time to reach the fake api and be counted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(texts_of(5).size(), 1u) << "sent again before retry_after was over";
    // 2s + 1s reaches the 3s of retry_after, so the same wait now ends.
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return texts_of(5).size() == 3; }));
    // The first help text is the refused sending and the second its repeat. The answer to /status
    // stands after both, so it did not overtake the message that was waiting.
    EXPECT_EQ(texts_of(5), (std::vector<std::string>{kHelpReply, kHelpReply, kNoSession}));
    EXPECT_EQ(texts_of(6), std::vector<std::string>{kHelpReply});
    EXPECT_EQ(logs->count("sendMessage failed"), 0u);
}

TEST_F(TelegramRateLimit, WhatCannotBeWaitedOutIsLoggedWithTheChatAndTheCause) {
    // The number counts sendings, not repeats: chat 7 is sent to three times with two waits of 1s
    // between, and the third refusal ends it.
    bot->settings.rate_limit_tries = 3;
    bot->settings.rate_limit_wait = 10s;
    api.script("sendMessage",
               {FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1)}, 7);
    // 11s is over the 10s set above, so chat 8 gives up after its first sending without waiting.
    // That leaves the waits of chat 7 as the ones the clock has to serve.
    api.script("sendMessage", {FakeBotApi::too_many_requests(11)}, 8);  // longer than the bot waits in all
    api.push_updates({tg_text_update(1, 7, 7, "/help"), tg_text_update(2, 8, 8, "/help")});
    runner->spawn(run_telegram_poller(bot));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    // The second sending has to be seen before the clock moves again, so that the next second goes
    // to the second wait and not to the first.
    ASSERT_TRUE(eventually([&] { return texts_of(7).size() == 2; }));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    ASSERT_TRUE(eventually([&] { return logs->count("sendMessage failed") == 2; }));
    EXPECT_EQ(texts_of(7).size(), 3u);
    EXPECT_EQ(texts_of(8).size(), 1u);
    // The two chats fail independently and their records may come in either order, so each is
    // recognised by its chat field.
    for (const auto& record : logs->find("sendMessage failed")) {
        EXPECT_EQ(record.level, corvane::log::Level::Warn);
        EXPECT_EQ(record.field("code"), std::optional<std::string>("429"));
        if (record.field("chat") == std::optional<std::string>("7")) {
            EXPECT_EQ(record.field("desc"), std::optional<std::string>("Too Many Requests: retry after 1"));
            EXPECT_EQ(record.field("tries"), std::optional<std::string>("3"));
        } else {
            EXPECT_EQ(record.field("chat"), std::optional<std::string>("8"));
            EXPECT_EQ(record.field("desc"), std::optional<std::string>("Too Many Requests: retry after 11"));
        }
    }
}

TEST_F(TelegramRateLimit, PhotosAndDocumentsAreSentAgainToo) {
    api.script("sendPhoto", {FakeBotApi::too_many_requests(2)});
    // With two tries allowed, the photo gets through on its second sending, while the document is
    // refused on both and is given up.
    api.script("sendDocument", {FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1)});
    bot->settings.rate_limit_tries = 2;
    // The bot is a parameter and not a capture because a coroutine keeps its parameters in its own
    // frame. A capture would live in the lambda object, which is a temporary here and gone before
    // the coroutine ends.
    runner->spawn([](BotRef bot) -> boost::asio::awaitable<void> {
        co_await send_photo(bot, 9, "PNG", "chart");
        co_await send_document(bot, 9, "a,b", "data.csv");
    }(bot));
    // The calls are awaited one after the other, so the clock serves the photo's 2s first and the
    // document's 1s after it. The reverse order would not match the waits.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    // This record is the last event of the sequence; once it is there, the counts below are final.
    ASSERT_TRUE(eventually([&] { return logs->count("sendDocument failed") == 1; }));
    EXPECT_EQ(api.count("sendPhoto"), 2u);
    EXPECT_EQ(api.count("sendDocument"), 2u);
    EXPECT_EQ(logs->count("sendPhoto failed"), 0u);
    EXPECT_EQ(logs->find("sendDocument failed")[0].field("chat"), std::optional<std::string>("9"));
}

}  // namespace
}  // namespace brenlow::telegram
