#pragma once
// Operations on script values that the interpreter and its hosts share:
// type names, display and debug text, equality, JSON conversion and the
// "found value" wording of configuration readers.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "corvane/util/result.hpp"
#include "corvane/script/value.hpp"

namespace corvane::rhai {

using Value = script::Value;

// What a value holds, as a host reader sees it.
enum class ValueKind { Unit, Bool, Int, Float, Char, String, Blob, Array, Map, FnPtr, Timestamp, Range, Shared, Custom };

ValueKind kind_of(const Value& v);

// The value itself, or the content of a shared cell (through any chain of cells).
const Value& flatten_shared(const Value& v);
Value& flatten_shared(Value& v);
inline bool is_shared(const Value& v) { return v.is<script::Shared>(); }

// `type_of` name: "()", "bool", "i64", "f64", "char", "string", "array", "map",
// "blob", "timestamp", "Fn", "range", "range=", or the custom type name.
std::string type_name(const Value& v);

// Display form (`to_string`, `print`, string building) and debug form
// (`debug`, `to_debug`, elements inside containers). Values nested too deep
// for the stack render their innermost part as "...".
std::string to_display(const Value& v);
std::string to_debug(const Value& v);
// Float text: shortest round-trip digits, "1.0", "1e20", "NaN", "inf".
std::string format_float(double d);

// Structural equality of the language's `==` (numbers compare across int and
// float; a char equals the one-character string).
bool values_equal(const Value& a, const Value& b);

// JSON conversion. Reading never fails (bad text, or text nested more than
// kMaxJsonDepth levels, gives unit); writing fails with "unsupported type
// '<type>'", "unsupported shared value", or "value nested too deeply" for
// arrays and maps nested more than kMaxJsonDepth levels.
Value json_to_value(const nlohmann::json& j);
Value json_to_value(const nlohmann::ordered_json& j);
Value json_to_value(std::string_view text);
Result<nlohmann::json> value_to_json(const Value& v);
// The same with object members in the order of their keys.
Result<nlohmann::ordered_json> value_to_ordered_json(const Value& v);

// "boolean `true`", "integer `5`", "floating point `60.0`", "character `a`",
// "string \"x\"", "byte array", "unit value", "sequence", "map"; other kinds
// give an empty text (the reader then reports a type mismatch instead).
std::string describe_found(const Value& v);
// "invalid type: <type>, expected <expected>"
std::string type_mismatch_text(const Value& v, std::string_view expected);

}  // namespace corvane::rhai
