/*
 * Tests reading and writing JSON, with the nlohmann library's own parser and writer as the
 * yardstick. Small generators build deep or wide inputs; the tests then check the nesting bound,
 * the error details, the order and value of repeated members, the report of a repeated key, and a
 * writer that must cope with 200,000 levels. Reading is mostly checked for two value types:
 * `Json`, which keeps members in the order given, and `nlohmann::json`, which sorts them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

using namespace corvane;

namespace {

// nested(2) is "[[]]": the argument is exactly the depth.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An object of `n` members whose keys come round every `distinct` members
// ("k0", "k1", ...), each value its member's number.
std::string members(std::size_t n, std::size_t distinct) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        // members(3, 2) gives {"k0":0,"k1":1,"k0":2}, so a count above `distinct` repeats keys.
        text += "\"k" + std::to_string(i % distinct) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// Arrays and objects in turn, `levels` deep, with `leaf` innermost, built
// without recursion.
Json nested_value(std::size_t levels, const Json& leaf) {
    Json root = Json::array();
    // Points to the innermost container so far. Each container gets a single child, so no later
    // insertion moves the one pointed to.
    Json* at = &root;
    auto put = [&](Json inner) {
        if (at->is_array()) {
            at->push_back(std::move(inner));
            at = &at->back();
        } else {
            (*at)["k"] = std::move(inner);
            at = &(*at)["k"];
        }
    };
    // The root array is level 1, so `levels` - 1 containers are added: for 3 they are array,
    // object, array. The leaf then goes into the last.
    for (std::size_t depth = 1; depth < levels; ++depth) put(depth % 2 ? Json::object() : Json::array());
    put(leaf);
    return root;
}

}  // namespace

TEST(JsonParse, OneValueWithinTheNestingBound) {
    struct Case {
        std::string text;
        std::size_t max_depth;
        std::optional<std::string> compact;  // nothing: no value
    };
    // Depth counts open containers: a bare 7 needs 0, "[]" needs 1, and {"a":{"b":[{}]}} needs 4.
    // Brackets inside a string do not count.
    const std::vector<Case> cases = {
        {" \t\r\n{\"a\": [1, 2]}\n ", 128, R"({"a":[1,2]})"},
        {"7", 0, "7"},
        {"[]", 0, std::nullopt},
        {"[]", 1, "[]"},
        {nested(128), 128, nested(128)},
        {nested(129), 128, std::nullopt},
        {"{\"a\":{\"b\":[{}]}}", 4, R"({"a":{"b":[{}]}})"},
        {"{\"a\":{\"b\":[{}]}}", 3, std::nullopt},
        {"[\"[[[\\\"[[\"]", 1, R"(["[[[\"[["])"},  // brackets and an escaped quote inside a string
        {"[1] [2]", 128, std::nullopt},
        {"[1] x", 128, std::nullopt},
        {"", 128, std::nullopt},
        {"  ", 128, std::nullopt},
        {"{\"a\":", 128, std::nullopt},
        // The bound of outside text holds whatever a caller asks for.
        {nested(kMaxJsonDepth), kMaxJsonDepth + 100, nested(kMaxJsonDepth)},
        {nested(kMaxJsonDepth + 1), kMaxJsonDepth + 100, std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = read_json(c.text, c.max_depth);
        // Stops the test on a mismatch, so `compact` is read below only when it holds a text.
        ASSERT_EQ(v.ok(), c.compact.has_value()) << c.text.substr(0, 40) << " / " << c.max_depth;
        if (v) {
            EXPECT_EQ(v->dump(), *c.compact) << c.text;
        }
    }
}

// What a caller is told: the nesting, or the reader's own words with the byte.
TEST(JsonParse, RefusalsSayWhy) {
    struct Case {
        std::string text;
        bool too_deep;
        std::string message_part;
        std::size_t byte;
    };
    // `byte` counts from 1: in {"a":1,} the stray brace is the 8th, and for empty text it is 1,
    // just past the end. It is 0 for the nesting and overflow errors. The row of 200,000 brackets
    // that are never closed must still be refused for its depth, so the bound applies before the
    // end of the text is reached.
    const std::vector<Case> cases = {
        {nested(kMaxJsonDepth + 1), true, "JSON nested more than 512 levels deep", 0},
        {std::string(200000, '[') + std::string(200000, ']'), true, "JSON nested more than 512 levels deep", 0},
        {std::string(200000, '['), true, "JSON nested more than 512 levels deep", 0},
        {"{\"a\":1,}", false, "parse error at line 1, column 8", 8},
        {"[1] x", false, "syntax error", 5},
        {"", false, "unexpected end of input", 1},
        {"1e999", false, "number overflow", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        auto v = read_json(c.text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().too_deep, c.too_deep);
        EXPECT_NE(v.error().message.find(c.message_part), std::string::npos) << v.error().message;
        EXPECT_EQ(v.error().byte, c.byte);
        // The same text read into the sorting type must fail with the same words.
        auto unordered = read_json<nlohmann::json>(c.text);
        ASSERT_FALSE(unordered.ok());
        EXPECT_EQ(unordered.error().message, v.error().message);
    }
    auto both = read_json<nlohmann::json>(R"({"b":1,"a":[true,null]})");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->dump(), R"({"a":[true,null],"b":1})");
}

// Objects small and large, with keys given once or many times: the value is
// the one the library's own reader builds, members in the same order (a
// repeated key keeps its first place and its last value).
TEST(JsonParse, MembersAsTheLibraryReadsThem) {
    // With repeats, members(3000, 7) leaves seven members; the last number written, 2999, belongs
    // to k3, as 2999 = 428 * 7 + 3.
    const std::vector<std::string> texts = {
        "{}",
        R"({"a":1,"a":2})",
        R"({"b":1,"a":2,"b":{"c":[1,{"d":1,"d":[]}]},"e":null})",
        R"([{"x":1},{"x":2,"y":{"x":3,"x":4}}])",
        members(15, 15),
        members(16, 16),
        members(17, 17),
        members(40, 20),
        members(3000, 7),
        members(5000, 5000),
        members(5000, 1700),
        "{\"a\":" + members(100, 30) + ",\"b\":[" + members(200, 199) + "," + members(20, 3) + "],\"a\":" +
            members(50, 50) + "}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        auto ours = read_json(text);
        ASSERT_TRUE(ours.ok()) << ours.error().message;
        const Json library = Json::parse(text);
        EXPECT_EQ(*ours, library);
        // The texts are compared too, which pins the order of the members.
        EXPECT_EQ(ours->dump(), library.dump());
        auto unordered = read_json<nlohmann::json>(text);
        ASSERT_TRUE(unordered.ok());
        EXPECT_EQ(*unordered, nlohmann::json::parse(text));
    }
    // 125,000 different keys, a megabyte of text.
    auto wide = read_json(members(125000, 125000));
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->size(), 125000u);
    // The last member is looked up by key to show that the end of the object was read.
    EXPECT_EQ(wide->at("k124999"), 124999);
}

// The first key given twice at the outermost level that repeats one.
TEST(JsonParse, RepeatedKeysAreTold) {
    struct Case {
        std::string text;
        std::optional<RepeatedJsonKey> repeated;
    };
    // Levels count from 1 at the outermost container. In the fifth row "b" repeats earlier in the
    // text, but "c" repeats further out and wins; "d" loses to it because its second use comes
    // later. In the sixth "y" is told, not "x", since its repeat comes first. The same key in
    // nested or neighbouring objects is no repeat.
    const std::vector<Case> cases = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", std::nullopt},
        {R"({"a":1,"a":2})", RepeatedJsonKey{"a", 1}},
        {R"({"a":{"b":1,"b":2}})", RepeatedJsonKey{"b", 2}},
        {R"({"a":{"b":1,"b":2},"c":1,"d":1,"c":2,"d":2})", RepeatedJsonKey{"c", 1}},
        {R"([{"x":1,"y":1,"y":2,"x":2}])", RepeatedJsonKey{"y", 2}},
        {members(40, 30), RepeatedJsonKey{"k0", 1}},
        {"[1," + members(30, 29) + "]", RepeatedJsonKey{"k0", 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        for (const bool ordered : {true, false}) {
            // Starts with a stale value, so a read without repeats must clear it to pass. A
            // repeated key is reported, not refused: the read still succeeds.
            std::optional<RepeatedJsonKey> repeated = RepeatedJsonKey{"stale", 9};
            const bool read = ordered ? read_json(c.text, kMaxJsonDepth, repeated).ok()
                                      : read_json<nlohmann::json>(c.text, kMaxJsonDepth, repeated).ok();
            ASSERT_TRUE(read);
            ASSERT_EQ(repeated.has_value(), c.repeated.has_value());
            if (repeated) {
                EXPECT_EQ(repeated->key, c.repeated->key);
                EXPECT_EQ(repeated->level, c.repeated->level);
            }
        }
    }
}

// The writer follows a value of any depth without a stack frame per level,
// and writes what the library writes where the library can follow it.
TEST(JsonWrite, AnyNestingIsWrittenWithoutRecursion) {
    const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD for the invalid byte
    for (std::size_t levels : {std::size_t{1}, std::size_t{2}, std::size_t{7}, kMaxJsonDepth, std::size_t{200000}}) {
        SCOPED_TRACE(levels);
        const Json value = nested_value(levels, Json{{"z", 1.5}, {"a", "\xFF"}});
        // The leaf is an object itself and adds one level to the containers around it.
        EXPECT_EQ(json_nesting(value), levels + 1);
        const std::string text = to_json_text(value);
        std::string direct;
        util::append_json_value(direct, value);
        EXPECT_EQ(direct, text);
        std::string sorted;
        util::append_json_value(sorted, value, true);
        EXPECT_NE(text.find(R"({"z":1.5,"a":")" + replaced + "\"}"), std::string::npos);
        EXPECT_NE(sorted.find(R"({"a":")" + replaced + R"(","z":1.5})"), std::string::npos);
        // Sorting only reorders members, so the length must not change.
        EXPECT_EQ(sorted.size(), text.size());
        // With the leaf the depth is `levels` + 1, so only below the bound can the text be read
        // back. At 512 levels the value is 513 deep: it is written, but the reader refuses it.
        if (levels < kMaxJsonDepth) {
            EXPECT_EQ(text, value.dump(-1, ' ', false, Json::error_handler_t::replace));
            auto back = read_json(text);
            ASSERT_TRUE(back.ok());
            // Texts are compared, not values: the invalid byte was replaced in writing, so the
            // value read back differs from the original.
            EXPECT_EQ(to_json_text(*back), text);
        } else {
            auto back = read_json(text);
            ASSERT_FALSE(back.ok());
            EXPECT_TRUE(back.error().too_deep);
        }
    }
    EXPECT_EQ(to_json_text(Json::object()), "{}");
    EXPECT_EQ(to_json_text(Json::array()), "[]");
    EXPECT_EQ(to_json_text(Json::parse(R"({"b":[],"a":{},"c":[1,{"d":[]}]})")), R"({"b":[],"a":{},"c":[1,{"d":[]}]})");
    std::string sorted;
    util::append_json_value(sorted, Json::parse(R"({"b":[],"a":{"y":1,"x":2},"c":[1,{"e":0,"d":[]}]})"), true);
    // Sorting reaches objects inside arrays, while the elements of an array keep their order.
    EXPECT_EQ(sorted, R"({"a":{"x":2,"y":1},"b":[],"c":[1,{"d":[],"e":0}]})");
}
