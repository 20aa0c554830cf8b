/*
 * Decodes UTF-8 into one char32_t per character and encodes it back through append_utf8, accepting
 * malformed bytes instead of failing.
 */
#pragma once
// UTF-8 helpers for the string functions (positions count characters).
#include <string>
#include <string_view>

#include "lexer.hpp"

namespace corvane::rhai {

inline std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t b = 0; b < s.size();) {
        auto c = static_cast<unsigned char>(s[b]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the input keeps the bits read so far: E2 82 at the end
        // starts as 2 and yields U+0082.
        for (int k = 1; k < n && b + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[b + k]) & 0x3F);
        out.push_back(v);
        b += n;
    }
    return out;
}

inline std::string encode_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

inline std::string char_to_string(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

}  // namespace corvane::rhai
