// The poll loop against the fake Bot API: offsets, waits, routing of
// updates to chat workers, and the token kept out of the log.
#include <gtest/gtest.h>

#include <thread>

#include "bot_fixture.hpp"
#include "bot_runner.hpp"
#include "brenlow/telegram/poller.hpp"
#include "brenlow/telegram/send.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::telegram {
namespace {

using corvane::Json;
using corvane::testkit::FakeBotApi;
using corvane::testkit::tg_callback_update;
using corvane::testkit::tg_text_update;
using testing_support::advance_when_waiting;
using testing_support::BotFixture;
using testing_support::BotRunner;
using testing_support::eventually;
using namespace std::chrono_literals;

// The full answer to /help. The tests compare whole texts, so a change of wording in the bot has
// to be made here too.
const std::string kHelpReply =
    "Доступные команды:\n/start — помощь\n/reset — сбросить диалог\n/status — состояние агента и бюджет";
// The answer to /status in a chat that has no session yet. It differs from the help text, which
// lets the tests tell the order of two replies.
const std::string kNoSession = "Активной сессии нет — напишите что-нибудь, чтобы начать.";

// Runs the poller on a runner while time stands still: retry waits end when a test moves the
// clock. Tests script the replies and change the settings first and call start() afterwards, so
// that the first poll already meets them. The clock is declared before the runner and so outlives
// it.
struct PollerFixture : BotFixture {
    corvane::platform::ScopedManualClock clock;
    std::unique_ptr<BotRunner> runner = std::make_unique<BotRunner>();

    void start() { runner->spawn(run_telegram_poller(bot)); }
    // The offset of each getUpdates call so far, in call order. Comparing the whole list therefore
    // checks the number of polls as well.
    std::vector<std::int64_t> offsets() const {
        std::vector<std::int64_t> out;
        for (const auto& call : api.calls("getUpdates")) out.push_back(std::stoll(call.query_value("offset")));
        return out;
    }
    // The waits the poller announced, as logged text. A record without the field gives an empty
    // string, which shows up as a mismatch instead of being skipped.
    std::vector<std::string> retry_secs() const {
        std::vector<std::string> out;
        for (const auto& r : logs->find("telegram poll failed — retrying")) out.push_back(r.field("secs").value_or(""));
        return out;
    }
    // The order matters: held polls are let go first, then the runner is destroyed, and the log is
    // searched for the token last, so that records written while stopping are covered too.
    void TearDown() override {
        api.stop_holding();
        runner.reset();
        EXPECT_FALSE(token_logged());
    }
};

// The offset is the highest update id seen plus one. The first poll sends 0; ids 5 and 3 make it
// 6; id 4 leaves it at 6. The third reply has an unreadable update, so its readable update 6 does
// not count either, and the offset stays 6 for the repeat and after the empty reply.
TEST_F(PollerFixture, RequestShapeAndOffsets) {
    api.script("getUpdates", {FakeBotApi::ok(R"([{"update_id":5},{"update_id":3}])"),
                              FakeBotApi::ok(R"([{"update_id":4}])"),  // a lower id never lowers the offset
                              FakeBotApi::ok(R"([{"update_id":6},{"update_id":7,"message":{"text":"x"}}])"),
                              FakeBotApi::ok(R"([])")});
    start();
    ASSERT_TRUE(api.wait_for("getUpdates", 3));
    // Time may move only once the poller is waiting. A step made before the wait began would not
    // count towards it, and the next poll would not come.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));  // the unreadable reply waits 2 s
    ASSERT_TRUE(api.wait_for("getUpdates", 5));
    const auto first = api.calls("getUpdates")[0];
    EXPECT_EQ(first.request.method, "GET");
    EXPECT_EQ(first.token, testing_support::kToken);
    EXPECT_EQ(first.request.target, std::string("/bot") + testing_support::kToken +
                                        "/getUpdates?offset=0&timeout=50&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D");
    EXPECT_EQ(first.query_value("allowed_updates"), R"(["message","callback_query"])");
    // Five entries exactly: the fifth poll finds no scripted reply left, and no sixth may have
    // followed it.
    EXPECT_EQ(offsets(), (std::vector<std::int64_t>{0, 6, 6, 6, 6}));
    EXPECT_EQ(retry_secs(), std::vector<std::string>{"2"});
    EXPECT_EQ(logs->count("getUpdates bad response body"), 1u);
    const auto started = logs->find("telegram poller started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].level, corvane::log::Level::Info);
    EXPECT_EQ(started[0].field("template"), std::optional<std::string>("helper"));
}

// Eight replies in a row, six of which lead to a wait. The seventh is a good one, so the eighth
// poll follows without a clock step, and its 401 ends the loop.
TEST_F(PollerFixture, WaitsAndTheFatalStop) {
    api.script("getUpdates",
               {FakeBotApi::refusal(409, "Conflict: terminated by other getUpdates request", 3),
                FakeBotApi::refusal(429, "Too Many Requests", 0), FakeBotApi::refusal(429, "Too Many Requests", 7),
                FakeBotApi::refusal(500, "Internal"), FakeBotApi::html_page(), FakeBotApi::not_json(),
                FakeBotApi::ok("[]", 500),  // the status is not looked at
                FakeBotApi::refusal(401, "Unauthorized", 5)});
    start();
    // Each pair is the number of polls made so far and the wait that must follow. The 409 waits 10
    // s despite its retry_after of 3, the 0 becomes 1, the 7 is kept, and the plain 500, the HTML
    // page and the broken JSON wait 2 s each.
    for (auto [calls, secs] : std::vector<std::pair<std::size_t, int>>{{1, 10}, {2, 1}, {3, 7}, {4, 2}, {5, 2}, {6, 2}}) {
        ASSERT_TRUE(api.wait_for("getUpdates", calls)) << calls;
        // A longer wait is tested from both sides: the clock stops one second short, no new poll
        // may appear, and then the last second is added. For a wait of 10 that is 9 and 1. A wait
        // of one second leaves nothing to stop short of.
        if (secs > 1) {
            ASSERT_TRUE(advance_when_waiting(clock.clock(), std::chrono::seconds(secs - 1))) << calls;
            // Real time, to give a poll sent too early the chance to arrive before the count is
            // checked.
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(api.count("getUpdates"), calls) << "polled before its wait was over: " << calls;
            clock.advance(1s);
        } else {
            ASSERT_TRUE(advance_when_waiting(clock.clock(), std::chrono::seconds(secs))) << calls;
        }
    }
    // This record marks the end of the loop, so the poll count can be checked after it without
    // another poll slipping in.
    ASSERT_TRUE(eventually([&] { return logs->count("fatal telegram error — poller stopped") == 1; }));
    EXPECT_EQ(api.count("getUpdates"), 8u);
    // Six waits for eight polls: the good reply has none, and the retry_after of 5 that came with
    // the 401 is not waited out.
    EXPECT_EQ(retry_secs(), (std::vector<std::string>{"10", "1", "7", "2", "2", "2"}));
    EXPECT_EQ(logs->count("getUpdates conflict — another poller is running"), 1u);
    const auto fatal = logs->find("getUpdates fatal error (bad token?)");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].field("code"), std::optional<std::string>("401"));
    EXPECT_EQ(fatal[0].field("desc"), std::optional<std::string>("Unauthorized"));
    const auto stopped = logs->find("fatal telegram error — poller stopped");
    EXPECT_EQ(stopped[0].level, corvane::log::Level::Error);
    EXPECT_EQ(stopped[0].field("template"), std::optional<std::string>("helper"));
    for (const auto& r : logs->find("telegram poll failed — retrying")) {
        EXPECT_EQ(r.level, corvane::log::Level::Warn);
        EXPECT_EQ(r.field("template"), std::optional<std::string>("helper"));
    }
}

TEST_F(PollerFixture, TransportFailuresAndSilentPeersWaitTwoSeconds) {
    // Must be short, since this limit runs in real time. The manual clock is moved just once for
    // each failure, and that step is spent on the retry wait.
    bot->settings.get_updates_timeout = 300ms;  // a peer that never answers
    api.script("getUpdates", {FakeBotApi::dropped(), FakeBotApi::silent(), FakeBotApi::ok("[]")});
    start();
    ASSERT_TRUE(api.wait_for("getUpdates", 1));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(api.wait_for("getUpdates", 2));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(api.wait_for("getUpdates", 3));
    // A connection that is dropped and a peer that stays silent until the time limit are logged
    // alike, one record each.
    EXPECT_EQ(logs->count("getUpdates network error"), 2u);
    EXPECT_EQ(retry_secs(), (std::vector<std::string>{"2", "2"}));
}

// Six updates in one reply, three of which get a text. Update 1 is from a group, 3 is from a user
// who is not listed, and 6 is a button press that is acknowledged without a text. That leaves
// updates 2, 4 and 5, in chats 100, 300 and 400.
TEST_F(PollerFixture, RoutingOfUpdates) {
    // The 0 admits messages that name no sender, which is why update 4 is answered.
    bot->config.allowed_user_ids = {7, 0};
    Json no_from = tg_text_update(4, 300, std::nullopt, "/help");
    Json both = tg_text_update(5, 400, 7, "/help");
    // An update with both a message and a callback query. The message is handled and the query is
    // passed over, so no acknowledgement goes out for it.
    both["callback_query"] = tg_callback_update(5, 400, "loadmore:x")["callback_query"];
    Json group = tg_text_update(1, -100, 7, "/help");
    api.push_updates({group, tg_text_update(2, 100, 7, "/help"), tg_text_update(3, 200, 8, "/help"), no_from, both,
                      tg_callback_update(6, 500, std::nullopt)});
    start();
    ASSERT_TRUE(eventually([&] { return texts().size() == 3; }));
    ASSERT_TRUE(api.wait_for("answerCallbackQuery", 1));
    ASSERT_TRUE(api.wait_for("getUpdates", 2));
    // Highest id 6 plus one: updates that were ignored or refused count as received too, and so
    // are not delivered again.
    EXPECT_EQ(offsets()[1], 7);
    std::vector<std::int64_t> chats;
    for (const auto& call : api.calls("sendMessage")) chats.push_back(call.json()["chat_id"].get<std::int64_t>());
    // The chats are answered independently, so the order of the sends is not fixed and has to be
    // sorted away.
    std::sort(chats.begin(), chats.end());
    EXPECT_EQ(chats, (std::vector<std::int64_t>{100, 300, 400}));
    EXPECT_EQ(api.count("answerCallbackQuery"), 1u);  // the press of update 6 only
    EXPECT_EQ(api.calls("answerCallbackQuery")[0].json(), (Json{{"callback_query_id", "cb6"}}));
    const auto group_log = logs->find("ignoring message in non-private chat");
    ASSERT_EQ(group_log.size(), 1u);
    EXPECT_EQ(group_log[0].level, corvane::log::Level::Debug);
    EXPECT_EQ(group_log[0].field("chat"), std::optional<std::string>("-100"));
    const auto refused = logs->find("user not in allowlist — ignoring");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("chat"), std::optional<std::string>("200"));
    EXPECT_EQ(refused[0].field("user"), std::optional<std::string>("8"));
}

// Service messages of a private chat, as the Bot API sends them: nothing the
// user wrote, skipped without a reply; a photo still gets the notice.
TEST_F(PollerFixture, ServiceMessagesAreSkippedSilently) {
    // Removes the text key altogether, since an empty string would still be a text field, and puts
    // the service key in its place.
    auto service = [](std::int64_t id, const char* key, Json value) {
        Json update = tg_text_update(id, 5, 5, "");
        update["message"].erase("text");
        update["message"][key] = std::move(value);
        return update;
    };
    // The pinned message is a whole message with a text of its own. That inner text must not be
    // taken for something the user has just written.
    const Json pinned = tg_text_update(1, 5, 5, "закреплённое")["message"];
    Json photo = tg_text_update(9, 5, 5, "");
    photo["message"].erase("text");
    photo["message"]["photo"] = Json::array({{{"file_id", "AgAC"}, {"file_unique_id", "AQAD"}, {"width", 90}, {"height", 90}}});
    api.push_updates({
        service(1, "pinned_message", pinned),
        service(2, "message_auto_delete_timer_changed", {{"message_auto_delete_time", 86400}}),
        service(3, "write_access_allowed", {{"from_request", true}}),
        service(4, "successful_payment", {{"currency", "XTR"}, {"total_amount", 1}, {"invoice_payload", "p"},
                                          {"telegram_payment_charge_id", "c"}, {"provider_payment_charge_id", "d"}}),
        service(5, "users_shared", {{"request_id", 1}, {"users", Json::array({{{"user_id", 8}}})}}),
        service(6, "chat_shared", {{"request_id", 2}, {"chat_id", -1001}}),
        service(7, "web_app_data", {{"data", "x"}, {"button_text", "b"}}),
        service(8, "chat_background_set", {{"type", {{"type", "fill"}}}}),
        photo,
        tg_text_update(10, 5, 5, "/help"),
    });
    start();
    ASSERT_TRUE(eventually([&] { return texts().size() == 2; }));
    ASSERT_TRUE(api.wait_for("getUpdates", 2));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Я понимаю только текстовые сообщения 🙂", kHelpReply}));
    const auto skipped = logs->find("ignoring service message");
    // One record for each of the updates 1 to 8. The photo is not among them, because it is
    // answered.
    ASSERT_EQ(skipped.size(), 8u);
    EXPECT_EQ(skipped[0].level, corvane::log::Level::Debug);
    EXPECT_EQ(skipped[0].field("chat"), std::optional<std::string>("5"));
}

TEST_F(PollerFixture, WithoutZeroInTheListAMessageWithoutSenderIsDropped) {
    // The same kind of message that is answered when 0 is listed is now refused, and its missing
    // sender is logged as user 0.
    bot->config.allowed_user_ids = {7};
    api.push_updates({tg_text_update(1, 300, std::nullopt, "/help"), tg_text_update(2, 301, 7, "/help")});
    start();
    ASSERT_TRUE(eventually([&] { return texts().size() == 1; }));
    EXPECT_EQ(api.calls("sendMessage")[0].json()["chat_id"], 301);
    const auto refused = logs->find("user not in allowlist — ignoring");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("user"), std::optional<std::string>("0"));
}

// Chat 5 gets two messages, which one worker must answer in order. Chat 9 starts with a stale
// entry in the map, and its message must still reach a worker.
TEST_F(PollerFixture, OneChatOneWorkerInOrderAndADeadWorkerReplaced) {
    // A worker that has ended: its queue is closed.
    {
        auto [sender, receiver] = corvane::async::make_unbounded<TgMessage>();
        receiver.close();
        // The chat map is shared with the running bot, so it is touched under its mutex. The block
        // ends before start(), which gives the lock back before the poller needs it.
        std::lock_guard lock(bot->chats_mu);
        bot->chats.emplace(9, sender);
    }
    api.push_updates({tg_text_update(1, 5, 5, "/help"), tg_text_update(2, 5, 5, "/status"),
                      tg_text_update(3, 9, 9, "/status")});
    start();
    ASSERT_TRUE(eventually([&] { return texts().size() == 3; }));
    std::vector<std::string> chat5;
    for (const auto& call : api.calls("sendMessage"))
        if (call.json()["chat_id"] == 5) chat5.push_back(call.json()["text"]);
    EXPECT_EQ(chat5, (std::vector<std::string>{kHelpReply, kNoSession}));
    // The poller is still running, so the map is read under the lock as well. The lock is released
    // at the end of the test body, before TearDown stops the runner.
    std::lock_guard lock(bot->chats_mu);
    EXPECT_EQ(bot->chats.size(), 2u);
    // The closed queue put in above has been replaced under the same key by an open one. Since no
    // enqueue failure may be logged, the message that met the closed queue was not lost.
    EXPECT_FALSE(bot->chats.at(9).is_closed());
    EXPECT_EQ(logs->count("failed to enqueue telegram message"), 0u);
}

// If each open poll kept a thread of the pool to itself, 40 of them would use it up, and the
// message to the fixture's own bot would never be answered.
TEST_F(PollerFixture, ManyBotsHoldTheirPollsWhileAChatIsAnswered) {
    // More held long polls than the blocking pool has threads.
    std::vector<std::shared_ptr<TelegramBot>> bots;
    for (int i = 0; i < 40; ++i) {
        // The tokens run from 90:other to 939:other, all different, so that each bot polls on its
        // own account.
        auto other = TelegramBot::create("9" + std::to_string(i) + ":other", "helper", {},
                                         brenlow::startup::channel_parts(kernel), bot->settings);
        runner->spawn(run_telegram_poller(other));
        bots.push_back(other);
    }
    // All 40 polls must be open before the fixture's bot starts, otherwise it could get its turn
    // while threads are still free.
    ASSERT_TRUE(api.wait_for("getUpdates", 40));
    start();
    // Addressed to the fixture's token, so the other bots keep waiting with their polls open.
    api.push_update(tg_text_update(1, 5, 5, "/help"), testing_support::kToken);
    ASSERT_TRUE(eventually([&] { return texts().size() == 1; }));
    EXPECT_EQ(texts()[0], kHelpReply);
}

// Sends the Bot API refuses for the rate (429 with parameters.retry_after):
// waited out on the manual clock and sent again, within the bot's bounds, a
// chat's messages in order while the other chats go on.
TEST_F(PollerFixture, AWaitIsSpentInTheChatAloneAndItsMessagesKeepTheirOrder) {
    // The refusal is scripted for chat 5 alone and just once, so its first send fails and the
    // repeat goes through.
    api.script("sendMessage", {FakeBotApi::too_many_requests(3)}, 5);
    api.push_updates({tg_text_update(1, 5, 5, "/help"), tg_text_update(2, 5, 5, "/status"),
                      tg_text_update(3, 6, 6, "/help")});
    start();
    // Chat 6 is answered while chat 5 waits.
    ASSERT_TRUE(eventually([&] { return texts_of(6).size() == 1 && texts_of(5).size() == 1; }));
    ASSERT_TRUE(eventually([&] { return logs->count("telegram rate limit — waiting") == 1; }));
    const auto waiting = logs->find("telegram rate limit — waiting")[0];
    EXPECT_EQ(waiting.field("chat"), std::optional<std::string>("5"));
    EXPECT_EQ(waiting.field("method"), std::optional<std::string>("sendMessage"));
    EXPECT_EQ(waiting.field("secs"), std::optional<std::string>("3"));
    // Two of the three seconds, then a short real pause in which a repeat sent too early would
    // show up, then the last second.
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(texts_of(5).size(), 1u) << "sent again before retry_after was over";
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return texts_of(5).size() == 3; }));
    // The help text appears twice, first refused and then accepted. The answer to /status comes
    // after both, so it did not overtake the message that was waiting.
    EXPECT_EQ(texts_of(5), (std::vector<std::string>{kHelpReply, kHelpReply, kNoSession}));
    EXPECT_EQ(texts_of(6), std::vector<std::string>{kHelpReply});
    EXPECT_EQ(logs->count("sendMessage failed"), 0u);
}

// The two bounds end differently. Chat 7 uses up its tries: send, wait 1 s, send, wait 1 s, send,
// give up. Chat 8 is told to wait 11 s, more than the 10 s allowed, so it gives up after the first
// send without waiting.
TEST_F(PollerFixture, WhatCannotBeWaitedOutIsLoggedWithTheChatAndTheCause) {
    bot->settings.rate_limit_tries = 3;
    bot->settings.rate_limit_wait = 10s;
    api.script("sendMessage",
               {FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1)}, 7);
    api.script("sendMessage", {FakeBotApi::too_many_requests(11)}, 8);  // longer than the bot waits in all
    api.push_updates({tg_text_update(1, 7, 7, "/help"), tg_text_update(2, 8, 8, "/help")});
    start();
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    // The second send must have been made before the clock moves again, so that the next second
    // falls into the second wait.
    ASSERT_TRUE(eventually([&] { return texts_of(7).size() == 2; }));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    ASSERT_TRUE(eventually([&] { return logs->count("sendMessage failed") == 2; }));
    EXPECT_EQ(texts_of(7).size(), 3u);
    EXPECT_EQ(texts_of(8).size(), 1u);
    // The chats fail independently, so the records may come in either order, and the chat field
    // decides which values to expect.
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

// With two tries, the photo is refused once and gets through on the second, while the document is
// refused twice and is given up. Each is sent twice, but only the document leaves a failure
// record.
TEST_F(PollerFixture, PhotosAndDocumentsAreSentAgainToo) {
    api.script("sendPhoto", {FakeBotApi::too_many_requests(2)});
    api.script("sendDocument", {FakeBotApi::too_many_requests(1), FakeBotApi::too_many_requests(1)});
    bot->settings.rate_limit_tries = 2;
    // The bot is passed as a parameter and not captured. The lambda is a temporary that is gone
    // after this statement, while the coroutine runs on, so a capture would be read after its end.
    // The document is sent after the photo is done, hence the clock steps of 2 s and then 1 s.
    runner->spawn([](BotRef bot) -> boost::asio::awaitable<void> {
        co_await send_photo(bot, 9, "PNG", "chart");
        co_await send_document(bot, 9, "a,b", "data.csv");
    }(bot));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 1s));
    ASSERT_TRUE(eventually([&] { return logs->count("sendDocument failed") == 1; }));
    EXPECT_EQ(api.count("sendPhoto"), 2u);
    EXPECT_EQ(api.count("sendDocument"), 2u);
    EXPECT_EQ(logs->count("sendPhoto failed"), 0u);
    EXPECT_EQ(logs->find("sendDocument failed")[0].field("chat"), std::optional<std::string>("9"));
}

}  // namespace
}  // namespace brenlow::telegram
