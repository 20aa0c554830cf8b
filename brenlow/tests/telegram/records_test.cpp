// Reading the Bot API replies of getUpdates and sendMessage.
#include <gtest/gtest.h>

#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {
namespace {

// One row of the table. The name becomes the test's suffix, so it must be unique and made of
// letters, digits and underscores, as GoogleTest requires.
struct Case {
    const char* name;
    const char* body;
    // Whether the reader accepts the body, which is not the same as the reply's own "ok":
    // retry_after_five carries "ok":false and is still readable.
    bool readable;
};

// Serves the table alone, whose tests run as Cases/UpdatesReplyRead. The plain tests further down
// share the suite name but do not use this class.
class UpdatesReplyRead : public testing::TestWithParam<Case> {};

// One bad update spoils the whole reply. In message_without_chat the first update is complete and
// the second has no chat, and the read fails instead of returning the first.
TEST_P(UpdatesReplyRead, AllOrNothing) {
    auto r = read_updates_reply(GetParam().body);
    // The error is asked for only when the read failed; the body is printed either way so that a
    // failing row can be recognised.
    EXPECT_EQ(r.ok(), GetParam().readable) << GetParam().body << (r.ok() ? "" : "\n" + r.error());
}

// The rows fix what is required and what is tolerated. "ok", a message's chat and an entity's
// offset must be there, while a null result and unknown keys pass. Numbers must fit their type:
// 9223372036854775808 is one more than a signed 64-bit integer holds, and retry_after may be
// neither text nor negative. A repeated key, or anything after the JSON value, refuses the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesReplyRead,
    testing::Values(
        Case{"empty_result", R"({"ok":true,"result":[]})", true},
        Case{"ok_missing", R"({"result":[]})", false},
        Case{"result_null", R"({"ok":true,"result":null})", true},
        Case{"update_without_either", R"({"ok":true,"result":[{"update_id":1}]})", true},
        Case{"message_without_text_or_from", R"({"ok":true,"result":[{"update_id":1,"message":{"chat":{"id":5,"type":"private"}}}]})", true},
        Case{"message_without_chat",
             R"({"ok":true,"result":[{"update_id":1,"message":{"text":"a","chat":{"id":1,"type":"private"}}},{"update_id":2,"message":{"text":"b"}}]})",
             false},
        Case{"chat_null", R"({"ok":true,"result":[{"update_id":1,"message":{"chat":null}}]})", false},
        Case{"negative_group_id", R"({"ok":true,"result":[{"update_id":1,"message":{"chat":{"id":-1001234567890,"type":"supergroup"}}}]})", true},
        Case{"retry_after_text", R"({"ok":false,"error_code":429,"parameters":{"retry_after":"5"}})", false},
        Case{"retry_after_negative", R"({"ok":false,"error_code":429,"parameters":{"retry_after":-1}})", false},
        Case{"retry_after_five", R"({"ok":false,"error_code":429,"parameters":{"retry_after":5}})", true},
        Case{"entity_without_offset",
             R"({"ok":true,"result":[{"update_id":1,"message":{"text":"/s","chat":{"id":1,"type":"private"},"entities":[{"type":"bot_command","length":2}]}}]})",
             false},
        Case{"entity_offset_fraction",
             R"({"ok":true,"result":[{"update_id":1,"message":{"text":"/s","chat":{"id":1,"type":"private"},"entities":[{"type":"bot_command","offset":0.5,"length":2}]}}]})",
             false},
        Case{"duplicate_key", R"({"ok":true,"result":[{"update_id":1,"update_id":2}]})", false},
        Case{"trailing_characters", R"({"ok":true,"result":[]}x)", false},
        Case{"second_value", R"({"ok":true,"result":[]} {})", false},
        Case{"empty_body", "", false},
        Case{"result_object", R"({"ok":true,"result":{}})", false},
        Case{"update_id_too_big", R"({"ok":true,"result":[{"update_id":9223372036854775808}]})", false},
        Case{"unknown_keys_skipped",
             R"({"ok":true,"result":[{"update_id":1,"edited_message":{"x":1},"message":{"message_id":7,"date":1,"chat":{"id":1,"type":"private","first_name":"A"},"from":{"id":2,"is_bot":false,"first_name":"B"},"text":"hi"}}]})",
             true}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the values kept from one reply with two updates, a message and a button press. Keys such
// as message_id and first_name are in the body but have no counterpart in the expected records.
TEST(UpdatesReplyRead, HoldsTheFields) {
    auto r = read_updates_reply(
        R"({"ok":true,"result":[{"update_id":10,"message":{"message_id":3,"text":"/start x","chat":{"id":42,"type":"private"},)"
        R"("from":{"id":7,"first_name":"A"},"entities":[{"type":"bot_command","offset":0,"length":6}]}},)"
        R"({"update_id":11,"callback_query":{"id":"cq1","data":"loadmore:abc","message":{"chat":{"id":42,"type":"private"}}}}]})");
    // These checks stop the test on failure because the lines after them dereference the reply and
    // its result.
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->ok);
    ASSERT_TRUE(r->result.has_value());
    const auto& updates = *r->result;
    ASSERT_EQ(updates.size(), 2u);
    TgMessage expected_message;
    expected_message.text = "/start x";
    expected_message.chat = TgChat{42, "private"};
    expected_message.from = TgUser{7};
    // Offset 0 and length 6 cover "/start" in "/start x", without the argument.
    expected_message.entities = std::vector<TgEntity>{{"bot_command", 0, 6}};
    // Compares the whole update at once, so a message that also produced a callback query would
    // fail here.
    EXPECT_EQ(updates[0], (Update{10, expected_message, std::nullopt}));
    ASSERT_TRUE(updates[1].callback_query.has_value());
    const auto& press = *updates[1].callback_query;
    EXPECT_EQ(press.id, "cq1");
    EXPECT_EQ(press.data, "loadmore:abc");
    ASSERT_TRUE(press.message.has_value());
    EXPECT_EQ(press.message->chat.id, 42);
    // The message under the button came without text, and that stays distinct from an empty text.
    EXPECT_FALSE(press.message->text.has_value());
}

// A message counts as a service message by the keys it carries, not by its lack of text: the photo
// has no text either and is not one. A pinned_message of null counts as absent, so the fifth gives
// false.
TEST(UpdatesReplyRead, MarksServiceMessages) {
    auto r = read_updates_reply(
        R"({"ok":true,"result":[{"update_id":1,"message":{"message_id":4,"chat":{"id":5,"type":"private"},)"
        R"("pinned_message":{"message_id":3,"chat":{"id":5,"type":"private"},"text":"x"}}},)"
        R"({"update_id":2,"message":{"chat":{"id":5,"type":"private"},"new_chat_members":[{"id":8}]}},)"
        R"({"update_id":3,"message":{"chat":{"id":5,"type":"private"},"photo":[{"file_id":"a"}]}},)"
        R"({"update_id":4,"message":{"chat":{"id":5,"type":"private"},"text":"hi"}},)"
        R"({"update_id":5,"message":{"chat":{"id":5,"type":"private"},"pinned_message":null}}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<bool> service;
    // The message is dereferenced unchecked because each of the five updates above has one.
    for (const auto& update : *r->result) service.push_back(update.message->is_service());
    EXPECT_EQ(service, (std::vector<bool>{true, true, false, false, false}));
}

// Two answers must be kept apart: r.ok() says the body could be read, r->ok says what the Bot API
// decided. A refusal is a successful read whose code, description and wait are there for the
// caller.
TEST(UpdatesReplyRead, RefusalKeepsCodeDescriptionAndWait) {
    auto r = read_updates_reply(R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":5}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error_code, 429);
    EXPECT_EQ(r->description, "Too Many Requests");
    ASSERT_TRUE(r->parameters.has_value());
    EXPECT_EQ(r->parameters->retry_after, 5u);
}

// An update nested deeper than the reader follows is refused by that one
// read, never followed down the stack; the same for a sendMessage reply.
TEST(UpdatesReplyRead, DeepNestingIsRefusedByTheRead) {
    // Builds balanced brackets, so nested(3) is "[[[]]]". The JSON is well formed, which leaves
    // depth as what is wrong with it.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Puts the nesting under a key the reader does not know. Skipping a value still counts its
    // levels, so unknown keys are no way around the limit.
    auto update = [](const std::string& extra) {
        return R"({"ok":true,"result":[{"update_id":1,"extra":)" + extra + "}]}";
    };
    // The first two rows sit on either side of the limit: 3 outer levels + 125 make 128 and pass,
    // 3 + 126 make 129 and fail. The 200000 levels show that a hugely deep body ends in an error
    // and not in an exhausted stack, under an unknown key as well as under result itself.
    struct DeepCase {
        std::string body;
        bool readable;
    } cases[] = {
        {update(nested(125)), true},  // with the reply, its list and the update: 128 levels
        {update(nested(126)), false},
        {update(nested(200000)), false},
        {R"({"ok":true,"result":)" + nested(200000) + "}", false},
    };
    for (const auto& c : cases) {
        auto r = read_updates_reply(c.body);
        // Prints the size and not the body, which runs to some 400000 brackets in the deepest
        // rows.
        EXPECT_EQ(r.ok(), c.readable) << c.body.size() << (r.ok() ? "" : " " + r.error());
        if (!c.readable) {
            // The reason is checked too, since a body refused on other grounds would prove nothing
            // about the depth limit.
            EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
        }
    }
    EXPECT_FALSE(read_send_message_reply(R"({"ok":true,"result":)" + nested(200000) + "}").ok());
}

// The result of sendMessage may hold anything, but it must still be valid JSON: the object with
// unknown members passes, while {"a":} in the last check is refused.
TEST(SendMessageReplyRead, ResultIsOpaque) {
    auto ok = read_send_message_reply(R"({"ok":true,"result":{"message_id":5,"anything":[1,2]}})");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_TRUE(ok->ok);
    auto refused = read_send_message_reply(R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})");
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->description, "Bad Request: can't parse entities");
    EXPECT_FALSE(read_send_message_reply("<html>502 Bad Gateway</html>").ok());
    EXPECT_FALSE(read_send_message_reply(R"({"ok":true,"result":{"a":})").ok());
}

}  // namespace
}  // namespace brenlow::telegram
