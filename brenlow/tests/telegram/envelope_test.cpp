// The Bot API answer envelope.
#include <gtest/gtest.h>

#include "brenlow/telegram/envelope.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::telegram {
namespace {

using corvane::Json;

using BotEnvelope = ApiResponse<Json>;

// One reply body and what reading it must give. A present expected value is compared as a whole,
// so a field that is filled in wrongly or lost fails the row too.
struct TelegramCase {
    const char* name;
    const char* body;
    std::optional<BotEnvelope> expected;  // nothing: unreadable
};

class TelegramEnvelope : public ::testing::TestWithParam<TelegramCase> {};

TEST_P(TelegramEnvelope, Reads) {
    const auto& c = GetParam();
    auto r = read_api_response<Json>(c.body);
    if (!c.expected) {
        EXPECT_FALSE(r.ok()) << c.body;
        return;
    }
    // Stops the test here on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, *c.expected);
}

// Builds an envelope in the field order ok, result, error code, description, parameters. Whatever
// is left out or passed as {} is absent, so env(false, {}, 429) expects an error code and nothing
// else.
BotEnvelope env(bool ok, std::optional<Json> result = {}, std::optional<std::int64_t> code = {},
             std::optional<std::string> description = {}, std::optional<ApiParameters> parameters = {}) {
    return BotEnvelope{ok, std::move(result), code, std::move(description), parameters};
}

// A null result reads the same as a missing one, while a parameters object whose retry_after is
// null still gives a present, empty ApiParameters. Structs may also come as arrays, filled by
// position: four values leave parameters absent, none or six are refused. The number
// 9223372036854775808 is one above the largest int64. The lambda turns each row's name into the
// test's name, so names must be unique and fit an identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelegramEnvelope,
    ::testing::Values(
        TelegramCase{"ok_with_result", R"({"ok":true,"result":{"message_id":7}})", env(true, Json{{"message_id", 7}})},
        TelegramCase{"null_result", R"({"ok":true,"result":null})", env(true)},
        TelegramCase{"rate_limited", R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":5}})",
             env(false, {}, 429, "Too Many Requests", ApiParameters{5})},
        TelegramCase{"no_parameters", R"({"ok":false,"error_code":429})", env(false, {}, 429)},
        TelegramCase{"unknown_keys", R"({"x":[1,{"y":2}],"ok":false,"parameters":{"migrate_to_chat_id":1,"retry_after":null}})",
             env(false, {}, {}, {}, ApiParameters{})},
        TelegramCase{"parameters_array", R"({"ok":false,"parameters":[3]})", env(false, {}, {}, {}, ApiParameters{3})},
        TelegramCase{"array_form_short", R"([false,null,400,"Bad Request: can't parse entities"])",
             env(false, {}, 400, "Bad Request: can't parse entities")},
        TelegramCase{"white_space_around", " \n\t{\"ok\":true}\r\n ", env(true)},
        TelegramCase{"missing_ok", R"({"result":1})", std::nullopt},
        TelegramCase{"ok_twice", R"({"ok":true,"ok":true})", std::nullopt},
        TelegramCase{"ok_not_boolean", R"({"ok":1})", std::nullopt},
        TelegramCase{"error_code_fraction", R"({"ok":false,"error_code":400.5})", std::nullopt},
        TelegramCase{"error_code_too_big", R"({"ok":false,"error_code":9223372036854775808})", std::nullopt},
        TelegramCase{"retry_after_negative", R"({"ok":false,"parameters":{"retry_after":-1}})", std::nullopt},
        TelegramCase{"retry_after_twice", R"({"ok":false,"parameters":{"retry_after":1,"retry_after":2}})", std::nullopt},
        TelegramCase{"trailing_text", R"({"ok":true} x)", std::nullopt},
        TelegramCase{"empty_array", R"([])", std::nullopt},
        TelegramCase{"six_values", R"([true,null,null,null,null,null])", std::nullopt},
        TelegramCase{"string", R"("ok")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads two bodies of the wrong shape: an array with too few values and a bare number. Just a part
// of each message is compared, so the text around it may change.
TEST(TelegramEnvelope, ErrorsNameTheExpectation) {
    auto empty = read_api_response<Json>("[]");
    ASSERT_FALSE(empty.ok());
    EXPECT_NE(empty.error().find("struct ApiResponse with 5 elements"), std::string::npos) << empty.error();
    auto str = read_api_response<Json>("1");
    ASSERT_FALSE(str.ok());
    EXPECT_NE(str.error().find("struct ApiResponse"), std::string::npos) << str.error();
}

}  // namespace
}  // namespace brenlow::telegram
