#pragma once
// The checks loadwren makes of an answer's text, and the cutting of texts
// for its console lines. Each runs in time linear in the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loadwren {

// Markdown links "[text](target)" whose target begins with "http". A "["
// that starts no complete link is passed over, and scanning goes on after it.
std::uint64_t count_links(std::string_view text);

// The words (split at Unicode white space, with "!(),.;" trimmed from both
// ends) that begin with "http" but with neither "http://" nor "https://".
std::vector<std::string> find_bad_urls(std::string_view text);

// The first `n` characters and "..." when the text has more, else the text.
std::string truncate_chars(std::string_view text, std::size_t n);

// The list as ["a", "b"], each item quoted with its quotes and backslashes
// escaped and characters that do not print written as \u{hex}.
std::string quoted_list(const std::vector<std::string>& items);

// Whether the lower-cased name holds one of the "|"-separated, trimmed
// pieces of the (lower-cased) filter; an empty filter matches every name.
bool name_matches(std::string_view name, std::string_view filter);

// The text without characters of the White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

// Whether the lower-cased answer holds the lower-cased entry.
bool contains_ignoring_case(std::string_view answer_lower, std::string_view entry);

}  // namespace loadwren
