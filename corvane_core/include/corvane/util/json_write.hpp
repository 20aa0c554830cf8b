#pragma once
// Writing JSON text straight into a buffer, for the records that go out by
// the thousand (streamed pieces, their log lines): the same text that
// to_json_text gives for the same values, without building a JSON value.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

// Appends `text` as a JSON string (quotes included), escaped as to_json_text
// escapes it.
void append_json_string(std::string& out, std::string_view text);

// The same for an optional text: null when absent.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace corvane::util
