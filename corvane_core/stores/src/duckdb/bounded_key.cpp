/*
 * Keeps key texts within a byte limit, by shortening them with a digest or by refusing them.
 */
#include "corvane/duckdb/bounded_key.hpp"

#include <algorithm>

#include "corvane/platform/digest.hpp"

namespace corvane::duckdb {

std::string bounded_key(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    constexpr std::size_t kDigits = 16;
    limit = std::max<std::size_t>(limit, 2 * kDigits);
    // With a limit of 40, a text of 100 bytes keeps 23, then '#' and 16 digest digits: 40 in all.
    // The digest covers the whole text, so long texts with the same beginning still get different
    // keys.
    std::size_t keep = limit - kDigits - 1;
    // Not inside a character: back to the start of the one the cut falls in.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    std::string key(text.substr(0, keep));
    key.push_back('#');
    key += platform::sha256_hex(text).substr(0, kDigits);
    return key;
}

Result<void> require_key_within(std::string_view what, std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return {};
    return Err{std::string(what) + " is longer than " + std::to_string(limit) + " bytes"};
}

}  // namespace corvane::duckdb
