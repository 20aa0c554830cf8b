// The community long poll against the fake VK API: the a_check requests,
// reconnects, pauses on virtual time, and the hand-over of messages to the
// conversations' workers.
#include <gtest/gtest.h>

#include <thread>

#include "brenlow/vk/long_poll.hpp"
#include "corvane/kernel/kernel.hpp"
#include "vk/vk_fixture.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using corvane::testkit::SiteReply;
using testing_support::advance_when_waiting;
using testing_support::eventually;
using testing_support::FakeVkApi;
using testing_support::vk_message_event;
using testing_support::VkFixture;
using namespace std::chrono_literals;

// A body that is not JSON. It is the body that makes the poll pause: a JSON reply with status 500
// is accepted in RepliesDecideTheNextRequest.
SiteReply html_502() { return SiteReply{502, {{"Content-Type", "text/html"}}, "<html><h1>502 Bad Gateway</h1></html>"}; }
SiteReply silent() {
    SiteReply r;
    r.no_answer = true;
    return r;
}

// Adds a view of the polls to the shared fixture, whose api, bot, clock and logs the tests below
// use.
struct VkLongPoll : VkFixture {
    // (key, ts) of the a_check requests so far.
    std::vector<std::pair<std::string, std::string>> checks() const {
        // A "?" marks a field the request did not carry, which keeps it apart from one sent empty.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& call : api.calls("a_check"))
            out.emplace_back(call.field("key").value_or("?"), call.field("ts").value_or("?"));
        return out;
    }
};

// A poll_wait of 0 is raised to 1 and 100 is lowered to 25; with none given, the config's default
// also comes out as 25. Comparing all the pairs at once fixes their order and rules out extra
// fields.
TEST(VkLongPollWait, TheWaitIsClampedAndTheQueryInOrder) {
    struct Case {
        std::optional<std::uint32_t> poll_wait;
        const char* wait;
    } cases[] = {{0, "1"}, {100, "25"}, {std::nullopt, "25"}};
    for (const auto& c : cases) {
        FakeVkApi api;
        brenlow::vk::VkConfig config;
        if (c.poll_wait) config.poll_wait = *c.poll_wait;
        VkSettings settings;
        settings.api_url = api.api_url();
        auto bot = VkBot::create("t", 0, "helper", config,
                                 brenlow::startup::channel_parts(std::make_shared<corvane::Kernel>()), settings);
        auto runner = std::make_unique<testing_support::BotRunner>();
        runner->spawn(run_vk_long_poll(bot));
        // The fake records the request before it holds it, so the query can be read while the bot
        // still waits for the answer.
        ASSERT_TRUE(api.wait_for("a_check", 1));
        const auto check = api.calls("a_check")[0];
        EXPECT_EQ(check.request.method, "GET");
        EXPECT_EQ(check.request.path(), "/lp");
        EXPECT_EQ(check.request.body, "");
        // "key-1" and "1" are the fake's starting key and event number, passed on from
        // groups.getLongPollServer.
        EXPECT_EQ(check.fields(), (testing_support::Pairs{{"act", "a_check"},
                                                          {"key", "key-1"},
                                                          {"ts", "1"},
                                                          {"wait", c.wait},
                                                          {"mode", "2"},
                                                          {"version", "3"}}));
        // Comes before the runner is destroyed, so that the fake no longer holds a request for up
        // to 25 s. Later checks are answered at once.
        api.stop_holding();
        runner.reset();
    }
}

// One chain of replies, each judged by the key and ts of the request after it. Seven scripted
// replies lead to eight checks; the eighth finds the script used up and gets the fake's own
// long-poll answer.
TEST_F(VkLongPoll, RepliesDecideTheNextRequest) {
    // Differs from the first server in key, address and number, so the last check shows that all
    // three were replaced.
    const Json second_server = {{"key", "key-2"}, {"server", api.long_poll_url() + "/second"}, {"ts", 30}};
    api.script("groups.getLongPollServer",
               {FakeVkApi::response({{"key", "key-1"}, {"server", api.long_poll_url()}, {"ts", " 42 "}}),
                FakeVkApi::response(second_server)});
    // In turn: `failed` 1 moves the ts to 15; the HTML page changes nothing and causes the pause;
    // status 500 with good JSON still moves it to 16. The 2.0 and the "2" are not taken as code 2,
    // so the key stays, though the ts 17 beside the 2.0 is used. An empty object changes nothing,
    // and `failed` 3 fetches the second server.
    api.script("a_check", {FakeVkApi::json(R"({"failed":1,"ts":15})"),
                           html_502(),
                           FakeVkApi::json(R"({"ts":"16"})", 500),
                           FakeVkApi::json(R"({"failed":2.0,"ts":17})"),
                           FakeVkApi::json(R"({"failed":"2"})"),
                           FakeVkApi::json("{}"),
                           FakeVkApi::json(R"({"failed":3})")});
    run(run_vk_long_poll(bot));
    // The bad body waits 2 s of the clock with the same key, server and ts.
    ASSERT_TRUE(api.wait_for("a_check", 2));
    // Real time passes here while the virtual clock stands still; a third request would mean that
    // the pause does not follow the clock.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(api.count("a_check"), 2u);
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(api.wait_for("a_check", 8));
    const auto all = checks();
    // Compares the first eight alone, since the loop goes on polling and may have added more by
    // now.
    EXPECT_EQ(std::vector(all.begin(), all.begin() + 8),
              (std::vector<std::pair<std::string, std::string>>{{"key-1", "42"},
                                                               {"key-1", "15"},
                                                               {"key-1", "15"},
                                                               {"key-1", "16"},
                                                               {"key-1", "17"},
                                                               {"key-1", "17"},
                                                               {"key-1", "17"},
                                                               {"key-2", "30"}}));
    const auto requests = api.calls();
    EXPECT_EQ(requests.back().request.path(), "/lp/second");
    EXPECT_EQ(api.count("groups.getLongPollServer"), 2u);

    EXPECT_EQ(logs->count("vk long poll started"), 1u);
    // One record for each server fetched, while "started" above is logged once for the whole run.
    EXPECT_EQ(logs->count("vk long poll connected"), 2u);
    const auto bad = logs->find("vk long poll bad body");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].level, corvane::log::Level::Warn);
    const auto retry = logs->find("vk long poll failed — retrying");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].field("secs"), std::optional<std::string>("2"));
    EXPECT_EQ(retry[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(logs->count("vk long poll server reset — reconnecting"), 1u);
    EXPECT_EQ(logs->count("vk getLongPollServer failed — retrying"), 0u);
}

// `failed` 2: the key has expired, the events are still there. An event that
// came while the expired key's request was answered lies between its last
// number and the new server's; the new key goes on from the number it had.
TEST_F(VkLongPoll, AnExpiredKeyGoesOnFromTheSameEventNumber) {
    run(run_vk_long_poll(bot));
    ASSERT_TRUE(api.wait_for("a_check", 1));
    // The held check is answered with `failed` 2 at once. The event gets number 1 and the new
    // server offers 2, so a bot that took the server's number would never see it.
    api.expire_key({vk_message_event(77, 5, "in the gap")});
    ASSERT_TRUE(api.wait_for("a_check", 3));
    ASSERT_TRUE(eventually([&] { return logs->count("vk message received") == 1; }));
    const auto all = checks();
    // The second check pairs the new key with the old number 1 and so receives the event; the
    // third goes on from 2.
    EXPECT_EQ(std::vector(all.begin(), all.begin() + 3),
              (std::vector<std::pair<std::string, std::string>>{{"key-1", "1"}, {"key-2", "1"}, {"key-2", "2"}}));
    EXPECT_EQ(api.count("groups.getLongPollServer"), 2u);
    EXPECT_EQ(logs->count("vk long poll server reset — reconnecting"), 1u);
}

// `failed` 3: the events are lost; the new server's number is taken.
TEST_F(VkLongPoll, LostEventsTakeTheNewServersNumber) {
    api.script("groups.getLongPollServer",
               {FakeVkApi::response({{"key", "key-1"}, {"server", api.long_poll_url()}, {"ts", 5}}),
                FakeVkApi::response({{"key", "key-2"}, {"server", api.long_poll_url()}, {"ts", 40}})});
    api.script("a_check", {FakeVkApi::json(R"({"failed":3})")});
    run(run_vk_long_poll(bot));
    ASSERT_TRUE(api.wait_for("a_check", 2));
    // Had the bot kept its own number, as it does after `failed` 2, this would be "5".
    EXPECT_EQ(checks()[1], (std::pair<std::string, std::string>{"key-2", "40"}));
}

TEST_F(VkLongPoll, AnEventItCannotReadIsLoggedOncePerType) {
    // A message_new with neither a "message" object nor a peer_id, so it cannot be assigned to a
    // conversation.
    const Json oldest = {{"type", "message_new"}, {"object", {{"user_id", 9}, {"body", "x"}}}};
    // Pushed before the bot starts, yet delivered: the fake hands out the number after the
    // answered events, which is still 1.
    api.push_events({oldest, Json{{"object", Json::object()}}, Json{{"type", "message_typing_state"}, {"object", Json::object()}},
                     oldest});
    run(run_vk_long_poll(bot));
    ASSERT_TRUE(api.wait_for("a_check", 2));
    // The same type again in a later reply, to show that the once-per-type rule lasts beyond a
    // single reply. The third check proves that this reply was handled.
    api.push_events({oldest});
    ASSERT_TRUE(api.wait_for("a_check", 3));
    const auto unread = logs->find("vk event not read — skipped");
    // Two records for five events: one for message_new, which came three times, and one for the
    // event without a type. The typing event is passed over without a record.
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(unread[0].field("type"), std::optional<std::string>("message_new"));
    EXPECT_EQ(unread[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(unread[1].field("type"), std::optional<std::string>(""));
    EXPECT_EQ(logs->count("vk message received"), 0u);
}

// Three ways to fail (no key, a key that is not a string, an error reply) lead to the same pause.
// The fourth fetch finds the script used up and gets the fake's default server.
TEST_F(VkLongPoll, AServerWithoutAKeyIsFetchedAgainFiveSecondsLater) {
    api.script("groups.getLongPollServer",
               {FakeVkApi::response({{"server", api.long_poll_url()}}),
                FakeVkApi::response({{"key", 7}, {"server", api.long_poll_url()}}),
                FakeVkApi::json(R"({"error":{"error_code":5,"error_msg":"User authorization failed"}})")});
    run(run_vk_long_poll(bot));
    for (std::size_t fetched = 1; fetched <= 3; ++fetched) {
        ASSERT_TRUE(api.wait_for("groups.getLongPollServer", fetched));
        // Gives a request sent too early some real time to arrive, so that the count below can
        // catch it.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(api.count("groups.getLongPollServer"), fetched);
        // Four of the five seconds must not be enough; the last one, added below, releases the
        // next fetch.
        ASSERT_TRUE(advance_when_waiting(clock.clock(), 4s));
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(api.count("groups.getLongPollServer"), fetched);
        clock.advance(1s);
    }
    ASSERT_TRUE(api.wait_for("a_check", 1));
    EXPECT_EQ(checks()[0], (std::pair<std::string, std::string>{"key-1", "1"}));
    const auto failed = logs->find("vk getLongPollServer failed — retrying");
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].field("error"), std::optional<std::string>("getLongPollServer: no key"));
    EXPECT_EQ(failed[1].field("error"), std::optional<std::string>("getLongPollServer: no key"));
    EXPECT_EQ(failed[2].field("error"),
              std::optional<std::string>("groups.getLongPollServer error 5: User authorization failed"));
    EXPECT_EQ(failed[2].field("template"), std::optional<std::string>("helper"));
}

TEST_F(VkLongPoll, AReplyThatNeverComesIsARequestWithoutResponse) {
    bot->settings.poll_margin = 200ms;  // a wait of 1 s: the request gives up after 1.2 s
    // One silent reply is scripted, so the second check gets the fake's ordinary answer.
    api.script("a_check", {silent()});
    run(run_vk_long_poll(bot));
    // The retry record follows the error record.
    ASSERT_TRUE(eventually([&] { return logs->count("vk long poll failed — retrying") == 1; }));
    EXPECT_EQ(logs->count("vk long poll network error"), 1u);
    // The retry is logged before its pause, and the clock has not moved yet, so no second request
    // may have gone out.
    EXPECT_EQ(api.count("a_check"), 1u);
    ASSERT_TRUE(advance_when_waiting(clock.clock(), 2s));
    ASSERT_TRUE(api.wait_for("a_check", 2));
    // A request without a response tells the bot nothing new, so it repeats the same key and ts.
    EXPECT_EQ(checks()[1], checks()[0]);
}

TEST_F(VkLongPoll, MessagesAreHandedOverBeforeTheNextRequest) {
    // 77 is the peer as well as an allowed user: a message without a from_id counts as sent by its
    // peer, so the third and fourth events pass the list and just user 6 is refused.
    bot->config.allowed_user_ids = {5, 77};
    api.push_events({vk_message_event(77, 5, "ок"), vk_message_event(77, 6, "no"), vk_message_event(77, std::nullopt, "self"),
                     Json{{"type", "message_new"}, {"object", {{"peer_id", 77}, {"text", "flat"}}}}});
    run(run_vk_long_poll(bot));
    ASSERT_TRUE(api.wait_for("a_check", 2));
    // All four messages (the last in the form before API 5.103) were logged
    // before the second request went out.
    const auto received = logs->find("vk message received");
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].field("from"), std::optional<std::string>("77"));
    EXPECT_EQ(received[3].field("text_len"), std::optional<std::string>("4"));
    // The length is in characters, not bytes: "ок" takes 4 bytes in UTF-8 and is logged as 2.
    EXPECT_EQ(received[0].field("text_len"), std::optional<std::string>("2"));
    EXPECT_EQ(received[0].field("from"), std::optional<std::string>("5"));
    EXPECT_EQ(received[0].field("peer"), std::optional<std::string>("77"));
    EXPECT_EQ(received[0].field("template"), std::optional<std::string>("helper"));
    EXPECT_EQ(received[2].field("from"), std::optional<std::string>("77"));
    // The refused message is among the four received above, so receipt is logged whether or not
    // the sender is allowed.
    const auto refused = logs->find("user not in allowlist — ignoring");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("peer"), std::optional<std::string>("77"));
    EXPECT_EQ(refused[0].field("user"), std::optional<std::string>("6"));
    // The four events were pushed in one batch under number 1, so the next check asks from 2.
    EXPECT_EQ(checks()[1].second, "2");
}

}  // namespace
}  // namespace brenlow::vk
