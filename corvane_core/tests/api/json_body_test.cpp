// The JSON body step: content type, receipt, syntax and typed reading, with
// the status of every rejection and the key path of data errors.
#include <gtest/gtest.h>

#include <string>

#include "corvane/api/json_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/untagged.hpp"

namespace corvane::api {
namespace {

// Wrapped in an optional because read_json_body also has to be told of a request that has no
// content type, which the envelope cases pass as std::nullopt.
const std::optional<std::string_view> kJson{"application/json"};

// Wraps `inner` in `levels` arrays, so nested(2) gives [[1]]. The text goes in unquoted and
// unchecked, which lets nested(200, "1,") put a syntax error at the very bottom of the nesting.
std::string nested(int levels, std::string_view inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

// The name becomes part of the generated test's name, so it must be unique in its table and hold
// only letters, digits and underscores. The body is an owning string because several cases build
// theirs at run time.
struct StatusCase {
    const char* name;
    std::string body;
    unsigned status;          // 0: accepted
    // An empty fragment is found in any message, so a rejected case that leaves it empty checks
    // the status alone.
    const char* fragment;     // a part of the rejection message
};

class ChatBody : public ::testing::TestWithParam<StatusCase> {};

// An accepted case ends at the early return, so its fragment is never looked at. The rejection
// text is streamed into each check because the status alone does not tell which rule refused the
// body.
TEST_P(ChatBody, StatusAndMessage) {
    const auto& c = GetParam();
    auto r = read_json_body<ChatCompletionRequest>(kJson, ReceivedBody::complete(c.body));
    if (c.status == 0) {
        EXPECT_TRUE(r.ok()) << r.error().message;
        return;
    }
    // This has to be an ASSERT: the checks below read r.error(), which is there only for a
    // rejected body.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, c.status) << r.error().message;
    EXPECT_NE(r.error().message.find(c.fragment), std::string::npos) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatBody,
    ::testing::Values(
        StatusCase{"minimal", R"({"model":"m","messages":[]})", 0, ""},
        StatusCase{"temperature_null", R"({"model":"m","messages":[],"temperature":null})", 0, ""},
        StatusCase{"max_tokens_null", R"({"model":"m","messages":[],"max_tokens":null})", 422, "max_tokens"},
        StatusCase{"max_tokens_float", R"({"model":"m","messages":[],"max_tokens":100.0})", 422, "max_tokens"},
        StatusCase{"max_tokens_negative", R"({"model":"m","messages":[],"max_tokens":-1})", 422, "max_tokens"},
        StatusCase{"max_tokens_too_big", R"({"model":"m","messages":[],"max_tokens":4294967296})", 422, "max_tokens"},
        StatusCase{"content_parts", R"({"model":"m","messages":[{"role":"user","content":[{"type":"text"}]}]})", 422,
                   "messages[0].content"},
        StatusCase{"content_null", R"({"model":"m","messages":[{"role":"user","content":null}]})", 422,
                   "messages[0].content"},
        StatusCase{"message_without_role", R"({"model":"m","messages":[{"content":"x"}]})", 422,
                   "messages[0]: missing field `role`"},
        StatusCase{"second_message_wrong", R"({"model":"m","messages":[{"role":"u","content":"a"},{"role":"u","content":1}]})",
                   422, "messages[1].content"},
        StatusCase{"capital_model_skipped", R"({"Model":"m","messages":[]})", 422, "missing field `model`"},
        StatusCase{"model_twice", R"({"model":"m","model":"n","messages":[]})", 422, "duplicate field `model`"},
        StatusCase{"bare_string", R"("hello")", 422, "struct ChatCompletionRequest"},
        StatusCase{"entry_not_object", R"({"model":"m","messages":["x"]})", 422, "struct ChatMessage"},
        StatusCase{"empty_body", "", 400, "Failed to parse the request body as JSON"},
        StatusCase{"malformed", R"({"model":"m",)", 400, "line 1 column"},
        StatusCase{"bad_escape", R"({"model":"\q","messages":[]})", 400, "invalid escape"},
        StatusCase{"trailing", R"({"model":"m","messages":[]} x)", 400, "trailing characters"},
        StatusCase{"unknown_key_deep", R"({"model":"m","messages":[],"extra":)" + nested(200) + "}", 0, ""},
        StatusCase{"unknown_key_deep_malformed", R"({"model":"m","messages":[],"extra":)" + nested(200, "1,") + "}",
                   400, ""},
        StatusCase{"unknown_key_deep_then_error", "{\"extra\":" + nested(100) + ",\n\"model\":5,\"messages\":[]}", 422,
                   "model: invalid type: integer `5`, expected a string at line 2 column 9"},
        // The body's own object and the unknown key's value nest as deep as any outside JSON may, and a level more.
        StatusCase{"unknown_key_at_the_bound", R"({"model":"m","messages":[],"extra":)" + nested(511) + "}", 0, ""},
        StatusCase{"unknown_key_past_the_bound", R"({"model":"m","messages":[],"extra":)" + nested(512) + "}", 400,
                   "recursion limit exceeded at line 1 column 547"},
        StatusCase{"unknown_key_200000_deep", R"({"model":"m","messages":[],"extra":)" + nested(200000) + "}", 400,
                   "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected values are aggregates, so their entries follow the member order: model, messages,
// stream, temperature, max_tokens, session. Reordering the members of the request type means
// reordering them here.
TEST(ChatBody, DefaultsAndValues) {
    auto r = parse_json_body<ChatCompletionRequest>(R"({"model":"m","messages":[]})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (ChatCompletionRequest{"m", {}, false, std::nullopt, 4096, std::nullopt}));

    // The keys come in another order than the members, the integer 1 must be accepted for a float,
    // and 4294967295 is the largest 32-bit unsigned value, one below the number refused in the
    // table above. The unknown `name` inside a message is dropped, not refused.
    auto full = parse_json_body<ChatCompletionRequest>(
        R"({"session":"s","temperature":1,"stream":true,"max_tokens":4294967295,"model":"m",)"
        R"("messages":[{"role":"user","content":"hi","name":"ignored"}]})");
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(*full, (ChatCompletionRequest{"m", {{"user", "hi"}}, true, 1.0f, 4294967295u, "s"}));

    auto t = parse_json_body<ChatCompletionRequest>(R"({"model":"m","messages":[],"temperature":0.7})");
    ASSERT_TRUE(t.ok());
    // The comparison is exact. A double 0.7 does not equal 0.7f, so the value has to come back
    // rounded to float.
    EXPECT_EQ(*t->temperature, 0.7f);
}

struct EnvelopeCase {
    const char* name;
    // No value stands for a request without the header, which is refused with 415 just like a
    // wrong type.
    std::optional<std::string_view> content_type;
    ReceivedBody body;
    unsigned status;
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

// StartBenchRequest accepts an empty object, so with the body {} a rejection can come only from
// the content type.
TEST_P(Envelope, Status) {
    const auto& c = GetParam();
    auto r = read_json_body<StartBenchRequest>(c.content_type, c.body);
    if (c.status == 0) {
        ASSERT_TRUE(r.ok()) << r.error().message;
        return;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, c.status) << r.error().message;
}


// The content type is judged before the receipt: an oversized body is 413 when declared as JSON
// but 415 when declared as text/plain. A +json suffix counts only with a name in front of it, so
// application/+json is refused. The empty body is 400 even though the type requires no field,
// because no text at all is not a JSON document.
INSTANTIATE_TEST_SUITE_P(
    Cases, Envelope,
    ::testing::Values(
        EnvelopeCase{"json", "application/json", ReceivedBody::complete("{}"), 0},
        EnvelopeCase{"charset", "application/json; charset=utf-8", ReceivedBody::complete("{}"), 0},
        EnvelopeCase{"upper_case", "Application/JSON", ReceivedBody::complete("{}"), 0},
        EnvelopeCase{"suffix", "application/problem+json", ReceivedBody::complete("{}"), 0},
        EnvelopeCase{"text_plain", "text/plain", ReceivedBody::complete("{}"), 415},
        EnvelopeCase{"no_content_type", std::nullopt, ReceivedBody::complete("{}"), 415},
        EnvelopeCase{"bare_suffix", "application/+json", ReceivedBody::complete("{}"), 415},
        EnvelopeCase{"not_media_type", "json", ReceivedBody::complete("{}"), 415},
        EnvelopeCase{"too_large", "application/json", ReceivedBody{ReceivedBody::Outcome::TooLarge, {}, {}}, 413},
        EnvelopeCase{"too_large_text_plain", "text/plain", ReceivedBody{ReceivedBody::Outcome::TooLarge, {}, {}}, 415},
        EnvelopeCase{"receive_failed", "application/json",
                     ReceivedBody{ReceivedBody::Outcome::Failed, {}, "connection reset"}, 400},
        EnvelopeCase{"empty", "application/json", ReceivedBody::complete(""), 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bodies, DefaultsOfTheOtherTypes) {
    auto bench = parse_json_body<StartBenchRequest>("{}");
    ASSERT_TRUE(bench.ok());
    EXPECT_EQ(bench->timeout_secs, 90u);

    auto agent = parse_json_body<CreateAgentRequest>(R"({"name":"a"})");
    ASSERT_TRUE(agent.ok());
    EXPECT_EQ(*agent, (CreateAgentRequest{"a", std::nullopt, {}, 32000, std::nullopt}));

    // Indexes in the key path start at 0, so the number 3, the second entry, is reported as
    // tools[1].
    auto tools = parse_json_body<CreateAgentRequest>(R"({"name":"a","tools":["x",3]})");
    ASSERT_FALSE(tools.ok());
    EXPECT_EQ(tools.error().status, 422u);
    EXPECT_NE(tools.error().message.find("tools[1]"), std::string::npos) << tools.error().message;

    EXPECT_TRUE(parse_json_body<FeedbackRequest>("{}").ok());
    auto inbound = parse_json_body<InboundRequest>("{}");
    ASSERT_FALSE(inbound.ok());
    EXPECT_EQ(inbound.error().status, 422u);
    // An explicit null for user_id is accepted and reads the same as leaving the key out.
    auto inbound_ok = parse_json_body<InboundRequest>(R"({"message":"hi","user_id":null})");
    ASSERT_TRUE(inbound_ok.ok());
    EXPECT_FALSE(inbound_ok->user_id.has_value());

    // The text is valid JSON of the wrong kind, hence 422 and not 400, and the message names the
    // type that was expected.
    auto login = parse_json_body<LoginRequest>(R"("x")");
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error().status, 422u);
    EXPECT_NE(login.error().message.find("struct LoginRequest"), std::string::npos);

    // The JSON key is `template`, a C++ keyword, so the member that holds it carries a trailing
    // underscore.
    auto feedback = parse_json_body<FeedbackRequest>(R"({"template":"t","value":"like"})");
    ASSERT_TRUE(feedback.ok());
    EXPECT_EQ(feedback->template_, "t");
    EXPECT_TRUE(parse_json_body<LinkRequest>(R"({"survivor":"a","merged":"b"})").ok());
    EXPECT_TRUE(parse_json_body<ContinuationRequest>(R"({"id":"c"})").ok());
}

// A number where a string is expected normally has its value quoted in the message, as with
// integer `5` in the table above. For a password that would send the secret back in the response,
// so the value must be left out here.
TEST(Bodies, PasswordNeverQuotedInRejections) {
    auto r = parse_json_body<LoginRequest>(R"({"username":"u","password":12345678})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 422u);
    EXPECT_EQ(r.error().message.find("12345678"), std::string::npos) << r.error().message;
}

// Here 127 arrays pass and 128 are refused, a lower bound than the one for unknown keys in typed
// bodies.
TEST(AnyValueBody, NestingLimitAndOrder) {
    EXPECT_TRUE(parse_json_value_body(nested(127)).ok());
    auto deep = parse_json_value_body(nested(128));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().status, 400u);

    // The keys arrive as b, a and are written as a, b: the text form is sorted by key and does not
    // keep the order of arrival.
    auto v = read_json_value_body(kJson, ReceivedBody::complete(R"({"b":1,"a":[true,null]})"));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_json_text(*v), R"({"a":[true,null],"b":1})");
    auto s = parse_json_value_body(R"("text")");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, Json("text"));
    EXPECT_EQ(read_json_value_body(std::nullopt, ReceivedBody::complete("{}")).error().status, 415u);
}

// A parser that used a stack frame for each bracket could overflow the stack here instead of
// returning an error. The second body puts the brackets under an unknown key, which takes them
// through the typed reader's skipping of values it does not need.
TEST(AnyValueBody, HugeNestingIsRefusedWithoutRecursion) {
    const std::string body(kBodyLimit, '[');
    auto r = parse_json_value_body(body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 400u);
    auto typed = parse_json_body<StartBenchRequest>("{\"x\":" + body);
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error().status, 400u);
}

}  // namespace
}  // namespace corvane::api
