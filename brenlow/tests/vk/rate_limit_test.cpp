// VK's "Too many requests per second" (error 6) waited out with a short
// back-off on the manual clock, within the bot's bounds, a peer's messages
// in order while the other peers go on; and texts longer than VK takes.
#include <gtest/gtest.h>

#include <thread>

#include "brenlow/vk/api.hpp"
#include "brenlow/vk/reply.hpp"
#include "support/repeat_text.hpp"
#include "vk/vk_fixture.hpp"

namespace brenlow::vk {
namespace {

using testing_support::advance_when_waiting;
using testing_support::eventually;
using testing_support::FakeVkApi;
using testing_support::VkFixture;
using namespace std::chrono_literals;

// Code 6 is the refusal that the sender pauses for and tries again; the second test sets it
// against code 9, which ends the message at once.
corvane::testkit::SiteReply too_many() { return FakeVkApi::error(6, "Too many requests per second"); }

using VkRateLimit = VkFixture;

TEST_F(VkRateLimit, ARateLimitIsWaitedOutInThePeerAloneAndItsMessagesKeepTheirOrder) {
    // The script holds for peer 100 alone: its first two sends are refused and the third is taken,
    // while peer 200 gets through at once.
    api.script("messages.send", {too_many(), too_many()}, 100);
    // The bot comes in as a parameter, not as a capture: parameters are copied into the coroutine
    // frame, while captures would die with the temporary lambda at the end of this statement, with
    // the sends still waiting on the clock.
    run([](VkBotRef bot) -> boost::asio::awaitable<void> {
        co_await send_vk_text(*bot, "первое", 100);
        co_await send_vk_text(*bot, "второе", 100);
    }(bot));
    run([](VkBotRef bot) -> boost::asio::awaitable<void> { co_await send_vk_text(*bot, "другой", 200); }(bot));
    // The clock has not moved yet, so this text can arrive only if the pause of peer 100 holds up
    // nobody else.
    ASSERT_TRUE(wait_texts(200, 1));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));  // the first pause
    ASSERT_TRUE(eventually([&] { return sent_to(100).size() == 2; }));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));  // the second is twice as long
    // A real sleep, because the check is that nothing happens: a send made after half of the 2 s
    // pause gets 20 ms to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sent_to(100).size(), 2u) << "sent again before the pause was over";
    // Completes the second pause, 1 s above and 1 s here.
    clock.advance(1s);
    ASSERT_TRUE(wait_texts(100, 4));
    // Refused sends are recorded too, so the first text stands three times, and the second follows
    // only after the first was taken.
    EXPECT_EQ(texts_to(100), (std::vector<std::string>{"первое", "первое", "первое", "второе"}));
    // The same random_id each time: VK delivers a message once.
    const auto calls = api.calls("messages.send");
    std::vector<std::string> ids;
    for (const auto& call : calls)
        if (call.field("peer_id") == "100") ids.push_back(call.field("random_id").value_or(""));
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    // A new message needs an id of its own, or VK would take it for a repeat of the one before.
    EXPECT_NE(ids[2], ids[3]);
    const auto waiting = logs->find("vk rate limit — waiting");
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].field("ms"), std::optional<std::string>("1000"));
    EXPECT_EQ(waiting[1].field("ms"), std::optional<std::string>("2000"));
    EXPECT_EQ(logs->count("messages.send failed"), 0u);
}

TEST_F(VkRateLimit, WhatCannotBeWaitedOutIsLoggedWithThePeerAndTheCause) {
    // The limit counts sends, the first included: three sends with two pauses between them, 1 s
    // and 2 s, and no pause after the last.
    bot->settings.rate_limit_tries = 3;
    api.script("messages.send", {too_many(), too_many(), too_many()}, 100);
    api.script("messages.send", {FakeVkApi::error(9, "Flood control")}, 200);  // not a rate to wait out
    run([](VkBotRef bot) -> boost::asio::awaitable<void> { co_await send_vk_text(*bot, "x", 100); }(bot));
    run([](VkBotRef bot) -> boost::asio::awaitable<void> { co_await send_vk_text(*bot, "y", 200); }(bot));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(eventually([&] { return logs->count("messages.send failed") == 2; }));
    EXPECT_EQ(sent_to(100).size(), 3u);
    EXPECT_EQ(sent_to(200).size(), 1u);
    // The records are told apart by peer, so the test does not depend on which message failed
    // first. The number of tries is named just for the error that was waited out.
    for (const auto& record : logs->find("messages.send failed")) {
        if (record.field("peer") == std::optional<std::string>("100"))
            EXPECT_EQ(record.field("error"),
                      std::optional<std::string>("messages.send error 6: Too many requests per second (3 tries)"));
        else
            EXPECT_EQ(record.field("error"), std::optional<std::string>("messages.send error 9: Flood control"));
    }
}

TEST_F(VkRateLimit, AnUploadStepRefusedForTheRateIsMadeAgain) {
    // One refusal, then the fake's usual answer: the upload steps share the back-off of
    // messages.send, so a single 1 s pause is enough for the photo to go out.
    api.script("photos.getMessagesUploadServer", {too_many()});
    VkOutgoing photo{VkOutgoing::Photo{"PNG"}};
    run(send_outgoing(*bot, 100, std::move(photo)));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    ASSERT_TRUE(wait_texts(100, 1));
    EXPECT_EQ(sent_to(100)[0].second, "photo-42_7");
    EXPECT_EQ(logs->count("photo upload failed"), 0u);
}

// An answer longer than VK takes goes as several messages, each one it
// takes, cut after sentences; together they are the whole answer.
TEST_F(VkRateLimit, ALongAnswerGoesAsSeveralMessagesVkTakes) {
    std::string answer;
    // size() counts UTF-8 bytes and a Cyrillic letter takes two, so the text has far fewer than
    // 20000 characters.
    for (int i = 0; answer.size() < 20000; ++i) answer += "Предложение " + std::to_string(i) + " с эмодзи 😀 внутри. ";
    // Drops the space after the last sentence, so that the answer can equal the parts joined with
    // single spaces.
    answer.pop_back();
    run([](VkBotRef bot, std::string text) -> boost::asio::awaitable<void> {
        co_await send_vk_text(*bot, std::move(text), 100);
    }(bot, answer));
    ASSERT_TRUE(eventually([&] { return api.count("messages.send") >= 3; }));
    // The parts go out one after another, so the comparison is repeated until the last has come.
    // Equality shows that nothing was lost, doubled or reordered, and that each cut took away just
    // the space between two sentences.
    ASSERT_TRUE(eventually([&] {
        std::string joined;
        for (const auto& text : texts_to(100)) joined += (joined.empty() ? "" : " ") + text;
        return joined == answer;
    }));
    for (const auto& text : texts_to(100)) EXPECT_TRUE(text.ends_with("внутри.")) << text.substr(text.size() - 20);
    EXPECT_EQ(logs->count("messages.send failed"), 0u);
}

}  // namespace
}  // namespace brenlow::vk
