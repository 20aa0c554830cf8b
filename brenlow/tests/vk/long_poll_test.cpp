// Fetching the long-poll server from a scripted VK API on 127.0.0.1.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "brenlow/vk/long_poll.hpp"
#include "corvane/log/log.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::vk {
namespace {

using corvane::testkit::FixtureSite;
using corvane::testkit::SiteReply;

// Pins how lenient the reading is. A ts may be a number or a string with spaces around it ("  77 "
// gives 77), and an unreadable or missing one gives 0 without an error. A key must be a string, so
// 5 counts as no key. The null response lacks both fields and reports the key, which shows that
// the key is looked at before the server.
TEST(VkLongPollServer, ReadsKeyServerAndTs) {
    FixtureSite api;
    VkBot bot;
    bot.token = "t";
    bot.settings.api_url = api.url("/method");
    struct Case {
        const char* reply;
        std::string error;  // empty: the server below
        std::int64_t ts;
    } cases[] = {
        {R"({"response":{"key":"k","server":"http://lp/x","ts":"  77 "}})", "", 77},
        {R"({"response":{"key":"k","server":"http://lp/x","ts":12}})", "", 12},
        {R"({"response":{"key":"k","server":"http://lp/x","ts":"ab"}})", "", 0},
        {R"({"response":{"key":"k","server":"http://lp/x"}})", "", 0},
        {R"({"response":{"server":"http://lp/x"}})", "getLongPollServer: no key", 0},
        {R"({"response":{"key":5,"server":"http://lp/x"}})", "getLongPollServer: no key", 0},
        {R"({"response":{"key":"k"}})", "getLongPollServer: no server", 0},
        {R"({"response":null})", "getLongPollServer: no key", 0},
        {R"({"error":{"error_code":5,"error_msg":"User authorization failed"}})",
         "groups.getLongPollServer error 5: User authorization failed", 0},
    };
    for (const auto& c : cases) {
        // Sets the same address anew for each case, so one site and one bot serve the whole table.
        api.set("/method/groups.getLongPollServer", SiteReply{200, {}, c.reply});
        auto server = corvane::testkit::run(get_long_poll_server(bot));
        if (c.error.empty()) {
            ASSERT_TRUE(server) << c.reply << ": " << server.error();
            EXPECT_EQ(server->key, "k");
            EXPECT_EQ(server->server, "http://lp/x");
            EXPECT_EQ(server->ts, c.ts) << c.reply;
        } else {
            ASSERT_FALSE(server) << c.reply;
            EXPECT_EQ(server.error(), c.error);
        }
    }
}

// Compares whole bodies, so the order of the parameters is fixed along with their presence. The
// bot is unchanged between the two calls except for its group_id, which makes that the sole cause
// of the difference.
TEST(VkLongPollServer, NamesTheGroupOnlyWhenConfigured) {
    FixtureSite api;
    api.set("/method/groups.getLongPollServer", SiteReply{200, {}, R"({"response":{"key":"k","server":"s"}})"});
    VkBot bot;
    bot.token = "t";
    bot.settings.api_url = api.url("/method");
    ASSERT_TRUE(corvane::testkit::run(get_long_poll_server(bot)));
    bot.group_id = 42;
    ASSERT_TRUE(corvane::testkit::run(get_long_poll_server(bot)));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "access_token=t&v=5.199&lang=ru");
    // The call names the group, and so does the method's own field.
    EXPECT_EQ(requests[1].body, "access_token=t&v=5.199&lang=ru&group_id=42&group_id=42");
}

TEST(VkLongPollCheck, AReplyWithoutEndFailsAtTheReplyLimitAndIsTriedAgain) {
    // Events that never end: the check stops reading at the limit, not at
    // the request's time limit, and the reply counts as a bad body.
    corvane::log::ScopedCapture logs;
    corvane::testkit::FakeChatServer server;
    corvane::testkit::ScriptedResponse reply;
    reply.content_type = "application/json";
    // Opens the "updates" array and never closes it, so the body cannot become valid JSON however
    // much of it is read.
    reply.chunks = {R"({"ts":"2","updates":[)"};
    std::string events;
    while (events.size() < 65536) events += R"({"type":"message_typing_state","object":{}},)";
    reply.endless = events;
    server.enqueue(reply);
    auto bot = std::make_shared<VkBot>();
    // Puts the time limit out of reach, so that the size limit has to be what ends the read.
    bot->settings.poll_margin = std::chrono::hours(1);
    const PollOutcome got = corvane::testkit::run(poll_once(bot, server.base_url(), "k", 1, 25));
    EXPECT_TRUE(std::holds_alternative<PollRetry>(got));
    // The outcome alone would not tell the causes apart, since a request that gets no response is
    // retried too; this record belongs to the bad body.
    EXPECT_EQ(logs->count("vk long poll bad body"), 1u);
}

}  // namespace
}  // namespace brenlow::vk
