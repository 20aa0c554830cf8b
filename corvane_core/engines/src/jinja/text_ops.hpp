#pragma once
// Text algorithms shared by filters and value methods. All work on UTF-8
// and count characters, not bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::jinja::detail {

std::string title_case(std::string_view s);
std::string capitalize(std::string_view s);
// Strips white space (chars == nullopt) or any of the given characters.
std::string strip_text(std::string_view s, const std::optional<std::string>& chars, bool left, bool right);
// Splits at runs of white space (sep == nullopt) or at each `sep`;
// maxsplit < 0 means no limit. An empty separator is an error for the caller.
std::vector<std::string> split_text(std::string_view s, const std::optional<std::string>& sep, long long maxsplit);
// Replaces up to `count` occurrences (count < 0: all). An empty `old`
// inserts `repl` between characters, as Python does. Empty when the result
// would be longer than `max_bytes`.
std::optional<std::string> replace_text(std::string_view s, std::string_view old, std::string_view repl,
                                        long long count, std::size_t max_bytes);
bool is_all_space(std::string_view s);

}  // namespace corvane::jinja::detail
