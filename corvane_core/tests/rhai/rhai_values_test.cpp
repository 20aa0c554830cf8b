// Values: display and debug forms, JSON conversion, reader wording.
#include <gtest/gtest.h>

#include "corvane/rhai/value_ops.hpp"
#include "corvane/util/json.hpp"

namespace corvane::rhai {
namespace {

TEST(RhaiValues, DisplayAndDebugForms) {
    struct Case { Value v; const char* display; const char* debug; const char* type; };
    // The map is built with `b` first but shown with `a` first, so its text follows key order and
    // not insertion order. Blob bytes appear as two hex digits each, 255 as `ff`. An inclusive
    // range has a type name of its own, `range=`.
    Case cases[] = {
        {Value(), "", "()", "()"},
        {Value(true), "true", "true", "bool"},
        {Value(-7), "-7", "-7", "i64"},
        {Value(1.0), "1.0", "1.0", "f64"},
        {Value(1e20), "1e20", "1e20", "f64"},
        {Value(U'a'), "a", "'a'", "char"},
        {Value("a\"b"), "a\"b", "\"a\\\"b\"", "string"},
        {Value(Value::Array{Value(1), Value("a"), Value(U'c'), Value(), Value(1.0)}), "[1, \"a\", 'c', (), 1.0]",
         "[1, \"a\", 'c', (), 1.0]", "array"},
        {Value(Value::Map{{"b", Value(Value::Array{Value(true)})}, {"a", Value(1)}}), "#{\"a\": 1, \"b\": [true]}",
         "#{\"a\": 1, \"b\": [true]}", "map"},
        {Value(Value::Blob{1, 2, 255}), "[0102ff]", "[0102ff]", "blob"},
        {Value(script::FnPtr{"f", {}}), "Fn(f)", "Fn(f)", "Fn"},
        {Value(script::Range{2, 7, false}), "2..7", "2..7", "range"},
        {Value(script::Range{0, 15, true}), "0..=15", "0..=15", "range="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_display(c.v), c.display);
        EXPECT_EQ(to_debug(c.v), c.debug);
        EXPECT_EQ(type_name(c.v), c.type);
    }
}

TEST(RhaiValues, JsonConversion) {
    struct Case { const char* json; const char* debug; };
    // 18446744073709551615 is above the largest i64 (9223372036854775807), so it becomes a float.
    // `-0` turns into the integer 0, while a fraction or an exponent makes a float, as with `1e2`.
    // Text that does not parse yields unit, the same as `null`.
    Case cases[] = {
        {"null", "()"}, {"true", "true"}, {"3", "3"}, {"-0", "0"}, {"3.0", "3.0"}, {"1e2", "100.0"},
        {"18446744073709551615", "1.8446744073709552e19"}, {"\"s\"", "\"s\""},
        {"{\"b\": [1, 2.5], \"a\": null}", "#{\"a\": (), \"b\": [1, 2.5]}"}, {"not json", "()"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_debug(json_to_value(std::string_view(c.json))), c.debug) << c.json;

    EXPECT_EQ(value_to_json(Value(1))->dump(), "1");
    EXPECT_EQ(value_to_json(Value(1.0))->dump(), "1.0");
    // JSON has no NaN, so it is written as null and not reported as an error.
    EXPECT_EQ(value_to_json(Value(std::nan("")))->dump(), "null");
    EXPECT_EQ(value_to_json(Value(U'a'))->dump(), "\"a\"");
    EXPECT_EQ(value_to_json(Value(Value::Blob{1})).error(), "unsupported type 'blob'");
    EXPECT_EQ(value_to_json(Value(script::Timestamp{})).error(), "unsupported type 'timestamp'");
    // One unsupported element fails the whole array, and the error names the type of that element.
    EXPECT_EQ(value_to_json(Value(Value::Array{Value(script::FnPtr{"f", {}})})).error(), "unsupported type 'Fn'");
    // A shared cell at the top level is converted through to the value it holds, but the same cell
    // inside an array is refused.
    Value shared(script::Shared{std::make_shared<script::SharedCell>(script::SharedCell{Value(5)})});
    EXPECT_EQ(value_to_json(shared)->dump(), "5");
    EXPECT_EQ(value_to_json(Value(Value::Array{shared})).error(), "unsupported shared value");

    // 500k levels of nesting convert or fail cleanly
    std::string deep(500000, '[');
    deep += std::string(500000, ']');
    // The result is not checked, as either outcome is allowed. What counts is that parsing,
    // converting and later destroying the value do not exhaust the stack.
    Value v = json_to_value(std::string_view(deep));
    (void)v;
}

TEST(RhaiValues, FoundValueWording) {
    // Booleans, numbers and chars are quoted in backticks, strings in double quotes, and the
    // remaining kinds are named without their content.
    EXPECT_EQ(describe_found(Value(true)), "boolean `true`");
    EXPECT_EQ(describe_found(Value(5)), "integer `5`");
    EXPECT_EQ(describe_found(Value(60.0)), "floating point `60.0`");
    EXPECT_EQ(describe_found(Value(U'a')), "character `a`");
    EXPECT_EQ(describe_found(Value("x")), "string \"x\"");
    EXPECT_EQ(describe_found(Value(Value::Blob{})), "byte array");
    EXPECT_EQ(describe_found(Value()), "unit value");
    EXPECT_EQ(describe_found(Value(Value::Array{})), "sequence");
    EXPECT_EQ(describe_found(Value(Value::Map{})), "map");
    EXPECT_EQ(type_mismatch_text(Value(script::Timestamp{}), "a string"), "invalid type: timestamp, expected a string");
    EXPECT_EQ(kind_of(Value(script::Range{})), ValueKind::Range);
}

}  // namespace
}  // namespace corvane::rhai
