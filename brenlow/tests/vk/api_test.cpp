// The VK API calls against a scripted VK API on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "brenlow/vk/api.hpp"
#include "corvane/log/log.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using corvane::testkit::FixtureSite;
using corvane::testkit::SiteReply;

SiteReply json_reply(std::string body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// One bot pointed at a local scripted site, with the log captured for as long as the test runs.
// Tests change the bot's settings before a call to bring about the case they need.
struct VkApiFixture : testing::Test {
    FixtureSite api;
    std::shared_ptr<VkBot> bot = std::make_shared<VkBot>();
    corvane::log::ScopedCapture logs;

    VkApiFixture() {
        bot->token = "community-token";
        bot->template_name = "assistant";
        // The method name is appended to this address as a further path part, so replies are
        // scripted under "/method/" plus the name.
        bot->settings.api_url = api.url("/method");
    }
    // Runs the coroutine to its end before returning, so a test can look at the requests and logs
    // straight afterwards.
    corvane::Result<Json, std::string> call(const std::string& method, Params params = {}) {
        return corvane::testkit::run(vk_api_call(*bot, method, std::move(params)));
    }
};

TEST_F(VkApiFixture, SendsTheCommonFieldsThenTheCallersInOrder) {
    api.set("/method/groups.getById", json_reply(R"({"response":1})"));
    // A space must go out as %20 and an ampersand as %26; a bare ampersand would start a new
    // field.
    ASSERT_TRUE(call("groups.getById", {{"fields", "a b&c"}}));
    bot->group_id = -42;
    // The caller's "v" does not replace the common one: both are sent, the common one first.
    // group_id joins the common fields once the bot has one, with its sign kept.
    ASSERT_TRUE(call("groups.getById", {{"v", "5.131"}, {"x", "1"}}));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/method/groups.getById");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    // The token travels in the form body, not in a header.
    EXPECT_EQ(requests[0].header("authorization"), "");
    EXPECT_EQ(requests[0].body, "access_token=community-token&v=5.199&lang=ru&fields=a%20b%26c");
    EXPECT_EQ(requests[1].body, "access_token=community-token&v=5.199&lang=ru&group_id=-42&v=5.131&x=1");
}

TEST_F(VkApiFixture, ReadsTheReply) {
    struct Case {
        const char* name;
        SiteReply reply;
        std::optional<Json> value;  // nothing: the error below
        std::string error;
    };
    // An "error" member decides the outcome whatever the HTTP status and even beside a "response".
    // Its code counts when it is an integer and its message when it is a string; otherwise they
    // become 0 and "unknown". JSON without either member, even an array, is a success with a null
    // value, while a body that is not JSON is a bad response.
    const Case cases[] = {
        {"number", json_reply(R"({"response":12345})"), Json(12345), ""},
        {"null", json_reply(R"({"response":null})"), Json(), ""},
        {"empty_object", json_reply("{}"), Json(), ""},
        {"array", json_reply("[1,2]"), Json(), ""},
        {"object", json_reply(R"({"response":{"a":[1]}})"), Json::parse(R"({"a":[1]})"), ""},
        {"vk_error", json_reply(R"({"error":{"error_code":901,"error_msg":"Cannot send"}})"), std::nullopt,
         "m.x error 901: Cannot send"},
        {"empty_error", json_reply(R"({"error":{}})"), std::nullopt, "m.x error 0: unknown"},
        {"null_error", json_reply(R"({"error":null})"), std::nullopt, "m.x error 0: unknown"},
        {"text_error", json_reply(R"({"error":"boom"})"), std::nullopt, "m.x error 0: unknown"},
        {"code_as_text", json_reply(R"({"error":{"error_code":"5","error_msg":"m"}})"), std::nullopt,
         "m.x error 0: m"},
        {"fractional_code", json_reply(R"({"error":{"error_code":5.5,"error_msg":7}})"), std::nullopt,
         "m.x error 0: unknown"},
        {"both_members", json_reply(R"({"response":1,"error":{"error_code":6,"error_msg":"Too many"}})"),
         std::nullopt, "m.x error 6: Too many"},
        {"http_500_with_vk_error", json_reply(R"({"error":{"error_code":10,"error_msg":"Internal"}})", 500),
         std::nullopt, "m.x error 10: Internal"},
        {"http_502_html", {502, {{"Content-Type", "text/html"}}, "<html>Bad Gateway</html>"}, std::nullopt,
         "m.x bad response: "},
        {"empty_body", {200, {}, ""}, std::nullopt, "m.x bad response: "},
    };
    for (const auto& c : cases) {
        api.set("/method/m.x", c.reply);
        auto result = call("m.x");
        // Json() is a null value inside a filled optional, so those cases still expect success.
        if (c.value) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, *c.value) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            // Only the start is compared, since the bad response cases leave the rest of the
            // message open.
            EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << c.name << ": " << result.error();
        }
    }
}

TEST_F(VkApiFixture, NoResponseIsANetworkError) {
    // Nothing is expected to listen on port 1, so the connection fails before a reply can exist.
    bot->settings.api_url = "http://127.0.0.1:1/method";
    auto result = call("messages.send");
    ASSERT_FALSE(result);
    // rfind with position 0 tests for a prefix; the text after it depends on the system.
    EXPECT_EQ(result.error().rfind("messages.send network error: ", 0), 0u) << result.error();
}

TEST_F(VkApiFixture, ARequestThatRunsOutOfTimeHasNoResponse) {
    SiteReply silent;
    silent.no_answer = true;
    api.set("/method/m.x", silent);
    // Keeps the wait short. Running out of time must read as a network error, the same as a
    // refused connection.
    bot->settings.call_timeout = std::chrono::milliseconds(200);
    auto result = call("m.x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("m.x network error: ", 0), 0u) << result.error();
}

// An id is the Unix time in seconds shifted left by 30 bits, with a counter in the low bits. Two
// ids of the same second therefore differ by the counter, here by 1, and shifting right by 30
// gives the seconds back. 1,700,000,000 shifted this way is about 1.8e18 and still fits a signed
// 64-bit integer.
TEST(VkRandomId, SecondsHighCounterLow) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const std::int64_t a = next_random_id(now);
    const std::int64_t b = next_random_id(now);
    EXPECT_EQ(a >> 30, 1'700'000'000);
    EXPECT_EQ(b >> 30, 1'700'000'000);
    EXPECT_EQ(b - a, 1);
    const auto before_epoch = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    // A time before the epoch counts as second 0, which keeps the id from turning negative.
    EXPECT_EQ(next_random_id(before_epoch) >> 30, 0);
}

// The random id changes from run to run, so the body is checked in three parts: the fixed head,
// the number, and the attachment that must end it.
TEST_F(VkApiFixture, SendsAMessageWithAFreshRandomIdAndAnAttachment) {
    api.set("/method/messages.send", json_reply(R"({"response":7})"));
    corvane::testkit::run(send_vk_message(*bot, "привет", 2000000001, std::string("photo-1_2")));
    corvane::testkit::run(send_vk_message(*bot, "x", 5));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& body = requests[0].body;
    const std::string head = "access_token=community-token&v=5.199&lang=ru&peer_id=2000000001&message=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82&random_id=";
    ASSERT_EQ(body.substr(0, head.size()), head) << body;
    const std::size_t tail = body.find("&attachment=photo-1_2");
    ASSERT_NE(tail, std::string::npos) << body;
    EXPECT_EQ(tail + std::string("&attachment=photo-1_2").size(), body.size());
    // A high part above 0 shows that the id carries a real time and not just the counter.
    EXPECT_GT(std::stoll(body.substr(head.size(), tail - head.size())) >> 30, 0);
    // Without an attachment the field is left out, not sent empty.
    EXPECT_EQ(requests[1].body.find("attachment"), std::string::npos);
    EXPECT_EQ(logs->count("messages.send failed"), 0u);
}

// send_vk_message gives its caller no error, so the warning in the log is the one trace of a lost
// message.
TEST_F(VkApiFixture, AFailedSendIsLoggedOnceAndNotRetried) {
    api.set("/method/messages.send", json_reply(R"({"error":{"error_code":901,"error_msg":"Cannot send"}})"));
    corvane::testkit::run(send_vk_message(*bot, "x", 77));
    EXPECT_EQ(api.requests().size(), 1u);
    const auto records = logs->find("messages.send failed");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(records[0].target, "brenlow::vk");
    EXPECT_EQ(records[0].field("peer"), "77");
    EXPECT_EQ(records[0].field("error"), "messages.send error 901: Cannot send");
    // The token is part of the request body, so every field of every record is searched for it.
    for (const auto& record : logs->records())
        for (const auto& field : record.fields) EXPECT_EQ(field.value.find("community-token"), std::string::npos);
}

// VK reads a messages.send and closes the connection without a reply. The
// connection was a kept one (an earlier message used it): the message still
// goes out once, and the loss is logged.
TEST_F(VkApiFixture, AMessageWhoseConnectionClosesWithoutAReplyGoesOutOnce) {
    corvane::testkit::FakeChatServer kept;
    corvane::testkit::ScriptedResponse sent;
    sent.content_type = "application/json";
    sent.chunks = {R"({"response":7})"};
    // Replies are served in the order they are queued: an answer, a closed connection, then an
    // answer that must stay unused.
    kept.enqueue(sent);
    corvane::testkit::ScriptedResponse hang_up;
    hang_up.hang_up = true;
    kept.enqueue(hang_up);
    kept.enqueue(sent);  // what a second sending would get
    bot->settings.api_url = "http://127.0.0.1:" + std::to_string(kept.port()) + "/method";
    // Both sends run in one coroutine, one after the other, so the second can find the connection
    // the first left open. The bot is a parameter because a coroutine copies its parameters into
    // its frame, but not a lambda's captures.
    corvane::testkit::run([](std::shared_ptr<VkBot> bot) -> boost::asio::awaitable<void> {
        co_await send_vk_message(*bot, "first", 5);
        co_await send_vk_message(*bot, "second", 5);
    }(bot));
    const auto requests = kept.requests();
    // A resend would show up as a third request. VK may already have handled the message, so a
    // resend could deliver it twice.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/method/messages.send");
    EXPECT_NE(requests[1].body.find("message=second"), std::string::npos) << requests[1].body;
    const auto records = logs->find("messages.send failed");
    ASSERT_EQ(records.size(), 1u);
    const std::string error = records[0].field("error").value_or("");
    EXPECT_EQ(error.rfind("messages.send network error: ", 0), 0u) << error;
}

TEST_F(VkApiFixture, ReplyTextGoesAsPlainTextAndNothingWhenNothingIsLeft) {
    api.set("/method/messages.send", json_reply(R"({"response":1})"));
    // A rule and an empty heading leave no text after conversion, so no request goes out and
    // nothing is logged.
    corvane::testkit::run(send_vk_text(*bot, "---\n\n## \n", 5));
    EXPECT_TRUE(api.requests().empty());
    EXPECT_TRUE(logs->records().empty());
    corvane::testkit::run(send_vk_text(*bot, "## Итог\n**да**", 5));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body holds the two words without heading and bold marks, and %0A for the line break. The
    // closing ampersand shows that the message ends there.
    EXPECT_NE(requests[0].body.find("&message=%D0%98%D1%82%D0%BE%D0%B3%0A%D0%B4%D0%B0&"), std::string::npos)
        << requests[0].body;
}

TEST_F(VkApiFixture, TypingSendsTheActivityAndAFailureLeavesNoTrace) {
    // The activity call is made to fail, yet the coroutine must end normally and leave the log
    // empty: a missing typing sign is no reason to disturb a turn.
    api.set("/method/messages.setActivity", json_reply(R"({"error":{"error_code":15,"error_msg":"Access denied"}})"));
    corvane::testkit::run(set_vk_typing(*bot, 42));
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "access_token=community-token&v=5.199&lang=ru&peer_id=42&type=typing");
    EXPECT_TRUE(logs->records().empty());
}

}  // namespace
}  // namespace brenlow::vk
