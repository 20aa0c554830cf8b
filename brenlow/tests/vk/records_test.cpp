/*
 * Feeds tables of literal JSON to the readers of VK's long-poll replies and compares what each
 * makes of it. The tests go from the smallest part to the whole: the event number, one message
 * event, the name of an event that could not be read, then a complete check reply, first as parsed
 * JSON and then as raw text. Malformed fields lead to an empty result, a default or the number
 * sent before, while a body that cannot be parsed gives an error. The tests share no state and can
 * run in any order.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "brenlow/vk/records.hpp"
#include "brenlow/vk/settings.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;

// A number must be an integer that fits in 64 signed bits; one past the maximum gives nothing and
// is not wrapped or clamped. A string may have spaces around it, one sign and leading zeros, but
// otherwise digits alone. The minimum, -9223372036854775808, is worth its own case: its digits
// without the sign do not fit, so reading them first and negating afterwards would refuse it.
TEST(VkRecords, ReadsTheEventNumber) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> ts;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt},
        {"2.5", std::nullopt},
        {"\"  17 \"", 17},
        {"\"+5\"", 5},
        {"\"-5\"", -5},
        {"\"0012\"", 12},
        {"\"\"", std::nullopt},
        {"\"-\"", std::nullopt},
        {"\"+-1\"", std::nullopt},
        {"\"-+1\"", std::nullopt},
        {"\"-9223372036854775808\"", INT64_MIN},
        {"\"abc\"", std::nullopt},
        {"\"12a\"", std::nullopt},
        {"\"99999999999999999999\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ts(Json::parse(c.json)), c.ts) << c.json;
}

// An integer peer_id is the one field a message cannot do without; as the string "9" it gives
// nothing. A missing or non-integer from_id falls back to the peer, so peer 9 with from_id "5" is
// read as sent by 9, and a text that is not a string becomes empty. The type is compared with
// regard to case. When "message" is not an object, the fields directly under "object" are read
// instead.
TEST(VkRecords, ReadsNewMessageEvents) {
    struct Case {
        const char* json;
        std::optional<VkIncoming> message;
    } cases[] = {
        {R"({"type":"message_new","object":{"message":{"peer_id":2000000001,"from_id":5,"text":"hi"}}})",
         VkIncoming{"hi", 2000000001, 5}},
        {R"({"type":"message_new","object":{"message":{"peer_id":-3,"text":"x"}}})", VkIncoming{"x", -3, -3}},
        {R"({"type":"message_new","object":{"message":{"peer_id":9,"from_id":"5"}}})", VkIncoming{"", 9, 9}},
        {R"({"type":"message_new","object":{"message":{"peer_id":9,"from_id":1.5,"text":7}}})", VkIncoming{"", 9, 9}},
        {R"({"type":"message_reply","object":{"message":{"peer_id":9}}})", std::nullopt},
        {R"({"type":"Message_New","object":{"message":{"peer_id":9}}})", std::nullopt},
        // Before API 5.103 the message's fields stand directly under "object".
        {R"({"type":"message_new","object":{"peer_id":9,"from_id":4,"text":"direct","id":0}})", VkIncoming{"direct", 9, 4}},
        {R"({"type":"message_new","object":{"peer_id":9}})", VkIncoming{"", 9, 9}},
        {R"({"type":"message_new","object":{"message":"x","peer_id":9,"text":"t"}})", VkIncoming{"t", 9, 9}},
        {R"({"type":"message_new","object":{"user_id":9,"body":"before 5.80"}})", std::nullopt},
        {R"({"type":"message_new","object":{"message":{"peer_id":"9"}}})", std::nullopt},
        {R"({"type":"message_new","object":{"message":{}}})", std::nullopt},
        {R"({"type":"message_new"})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_vk_update(Json::parse(c.json)), c.message) << c.json;
}

// Three outcomes have to stay apart: nothing for an event that was read or is of a kind not
// wanted, "message_new" for a new message without a usable peer_id, and an empty string when there
// is no type to name, be it missing, a number, or the event not an object.
TEST(VkRecords, NamesTheEventsItCannotRead) {
    struct Case {
        const char* json;
        std::optional<std::string> type;
    } cases[] = {
        {R"({"type":"message_new","object":{"message":{"peer_id":9}}})", std::nullopt},
        {R"({"type":"message_new","object":{"peer_id":9}})", std::nullopt},
        {R"({"type":"message_new","object":{"user_id":9,"body":"x"}})", "message_new"},
        {R"({"type":"message_new","object":{"message":{"peer_id":"9"}}})", "message_new"},
        {R"({"type":"message_new"})", "message_new"},
        {R"({"type":"message_typing_state","object":{"state":"typing"}})", std::nullopt},
        {R"({"type":"group_join","object":{"user_id":1}})", std::nullopt},
        {R"({"object":{"peer_id":9}})", ""},
        {R"({"type":5})", ""},
        {R"("message_new")", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unread_event_type(Json::parse(c.json)), c.type) << c.json;
}

// Code 1 takes the reply's number and keeps the key. Code 2 asks for a new key and keeps 10, even
// though the reply says 15. Code 3, and the unlisted 4, reset both. A code written as 2.0 or "2"
// does not count as a failure, so the number beside it, 16, is taken as usual.
TEST(VkRecords, ReadsACheckReply) {
    const std::string message = R"({"type":"message_new","object":{"message":{"peer_id":7,"from_id":5,"text":"a"}}})";
    struct Case {
        std::string json;
        CheckReset reset;
        std::int64_t ts;  // sent: 10
        // Events that are not messages are passed over, so three updates with a group_join among
        // them give 2. An unreadable ts such as "x1" leaves the number at 10 but does not cost the
        // message that came with it.
        std::size_t messages;
    } cases[] = {
        {R"({"failed":1,"ts":15})", CheckReset::None, 15, 0},
        {R"({"failed":2,"ts":15})", CheckReset::Key, 10, 0},
        {R"({"failed":3})", CheckReset::KeyAndTs, 10, 0},
        {R"({"failed":4,"ts":15})", CheckReset::KeyAndTs, 10, 0},
        {R"({"failed":2.0,"ts":"16"})", CheckReset::None, 16, 0},
        {R"({"failed":"2","ts":"16"})", CheckReset::None, 16, 0},
        {R"({"ts":"20","updates":[]})", CheckReset::None, 20, 0},
        {"{}", CheckReset::None, 10, 0},
        {R"({"ts":"x1","updates":[)" + message + "]}", CheckReset::None, 10, 1},
        {R"({"ts":4,"updates":[)" + message + R"(,{"type":"group_join"},)" + message + "]}", CheckReset::None, 4, 2},
        {R"({"ts":4,"updates":{"a":1}})", CheckReset::None, 4, 0},
        {"[1,2]", CheckReset::None, 10, 0},
    };
    for (const auto& c : cases) {
        const CheckReply reply = read_check_reply(Json::parse(c.json), 10);
        EXPECT_EQ(reply.reset, c.reset) << c.json;
        // The number may also go down: a reply with 4 after 10 is taken as it stands.
        EXPECT_EQ(reply.ts, c.ts) << c.json;
        EXPECT_EQ(reply.messages.size(), c.messages) << c.json;
    }
}

// The reply's text: read within the bound of outside JSON, one deep reply
// costing that poll only.
TEST(VkRecords, CheckReplyTextIsReadWithinTheBound) {
    // Brackets opened and closed again, so the text stays valid JSON at any depth. In the cases
    // below the outer object, the updates array and the event's object add three levels: 509 makes
    // 512, the deepest accepted, and 510 makes 513, which is refused.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string message = R"({"type":"message_new","object":{"message":{"peer_id":5,"text":"hi"}}})";
    struct Case {
        std::string body;
        // One event that is too deep refuses the whole reply, the readable message beside it
        // included.
        std::optional<std::size_t> messages;  // nothing: refused
        std::string error;
    } cases[] = {
        {R"({"ts":4,"updates":[)" + message + "]}", 1, ""},
        {R"({"ts":4,"updates":[)" + message + R"(,{"x":)" + nested(509) + "}]}", 1, ""},  // 512 levels
        {R"({"ts":4,"updates":[)" + message + R"(,{"x":)" + nested(510) + "}]}", std::nullopt,
         "JSON nested more than 512 levels deep"},
        {R"({"ts":4,"updates":)" + nested(200000) + "}", std::nullopt, "JSON nested more than 512 levels deep"},
        {"not json", std::nullopt, "the body is not JSON"},
        {"", std::nullopt, "the body is not JSON"},
    };
    for (const auto& c : cases) {
        auto reply = read_check_reply_text(c.body, 10);
        // Stops the test on a mismatch, since the lines below read the expected count, which a
        // refused case does not have. The body is cut to 60 characters because one case is 400000
        // brackets long.
        ASSERT_EQ(reply.ok(), c.messages.has_value()) << c.body.substr(0, 60);
        if (reply) {
            EXPECT_EQ(reply->ts, 4);
            EXPECT_EQ(reply->messages.size(), *c.messages);
        } else {
            EXPECT_EQ(reply.error(), c.error);
        }
    }
}

TEST(VkRecords, LongPollWaitIsClamped) {
    // The wait is held between 1 and 25: 0 becomes 1 and 100 becomes 25.
    for (auto [configured, wait] : {std::pair<std::uint32_t, std::uint32_t>{0, 1}, {1, 1}, {25, 25}, {100, 25}})
        EXPECT_EQ(long_poll_wait(configured), wait) << configured;
    // Checked after clamping, so this would also pass with a default above 25.
    EXPECT_EQ(long_poll_wait(brenlow::vk::VkConfig{}.poll_wait), 25u);
}

}  // namespace
}  // namespace brenlow::vk
