#pragma once
// Writing JSON text straight into a buffer, for the records that go out by
// the thousand (streamed pieces, their log lines, answer bodies): the same
// text that to_json_text gives for the same values, without building a JSON
// value.
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"

namespace corvane::util {

// Appends `text` as a JSON string (quotes included), escaped as to_json_text
// escapes it.
void append_json_string(std::string& out, std::string_view text);

// The same for an optional text: null when absent.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

// An integer in decimal.
template <std::integral I>
void append_json_integer(std::string& out, I value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// A 64-bit float as to_json_text writes it: the shortest digits that read
// back to the same value, a whole number with ".0" (12.0), large and small
// magnitudes with an exponent (1e+16); NaN and the infinities as null.
void append_json_number(std::string& out, double value);

// A JSON value as to_json_text writes it; with `sorted`, the members of
// every object, at every depth, in ascending byte order of their names.
// Nesting of any depth is written without recursion.
void append_json_value(std::string& out, const Json& value, bool sorted = false);

}  // namespace corvane::util
