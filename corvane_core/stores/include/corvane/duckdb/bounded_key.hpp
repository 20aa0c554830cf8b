#pragma once
// Keys of an index made from text that may be of any length. DuckDB refuses
// a row whose index key is longer than its limit (about 120 KB), and a
// writer that cannot store one row cannot go past it: every text a store
// puts in an indexed column from outside (a session id, a user id, a word of
// a message) goes through bounded_key first, when written and when looked
// up, so that every row is storable.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// Texts up to this many bytes are their own key.
inline constexpr std::size_t kMaxKeyBytes = 1024;

// The text itself when it has at most `limit` bytes; otherwise its first
// bytes (cut at a character boundary), "#" and the first 16 hexadecimal
// digits of its SHA-256, `limit` bytes in all. Equal texts give equal keys,
// and a key is never longer than `limit` (at least 32).
std::string bounded_key(std::string_view text, std::size_t limit = kMaxKeyBytes);
// The same for a text that may be absent (which stays absent).
inline std::optional<std::string> bounded_optional_key(const std::optional<std::string>& text,
                                                       std::size_t limit = kMaxKeyBytes) {
    if (!text) return std::nullopt;
    return bounded_key(std::string_view(*text), limit);
}

// Whether `text` is within `limit` (bounded_key leaves it as it is).
inline bool key_within(std::string_view text, std::size_t limit = kMaxKeyBytes) { return text.size() <= limit; }

// For a store that refuses a longer key instead of bounding it (a name that
// is shown and looked up as it is): "<what> is longer than 1024 bytes".
Result<void> require_key_within(std::string_view what, std::string_view text, std::size_t limit = kMaxKeyBytes);

}  // namespace corvane::duckdb
