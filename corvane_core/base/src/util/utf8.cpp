/*
 * Checks, repairs and writes UTF-8. sequence_length is the strict test behind is_valid_utf8 and
 * to_utf8_lossy; when it returns 0, the latter asks valid_prefix_length how many bytes one U+FFFD
 * stands for. sanitize_utf8 decodes by itself and re-encodes through append_utf8, and it groups
 * some malformed bytes differently from to_utf8_lossy. Both repairs consume at least one byte per
 * step, so they end on any input.
 */
#include "corvane/util/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::util {

namespace {

// Length of the well-formed sequence starting at `i`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    // The caller guarantees i < n, since text[i] is read before any length check.
    const std::size_t n = text.size();
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bit patterns alone would let through overlong forms, surrogates and values past
    // U+10FFFF: ED A0 80 has a valid shape but decodes to 0xD800, so it gets 0.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length of the longest start of a well-formed sequence at `i` (0 when the
// byte there can begin none). The second byte's range depends on the first,
// so overlong forms, surrogates and code points above U+10FFFF end early.
std::size_t valid_prefix_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because two bytes led by them reach at most 0x7F, which fits in one.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // After E0 a second byte below A0 would stay under 0x800, and after ED one above 9F would
        // reach the surrogates. F0 and F4 are narrowed likewise, to keep within 0x10000 to
        // 0x10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    std::size_t k = 1;
    // Only the second byte has a special range. Stopping at the end of the text makes a truncated
    // sequence count as far as it goes: E2 82 gives 2.
    for (; k < len && i + k < text.size(); ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        const bool fits = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
        if (!fits) break;
    }
    return k;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) { return sequence_length(text, i); }

bool is_valid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // Plain ASCII eight bytes at a time: most of what is checked is.
        std::uint64_t word = 0;
        while (i + sizeof word <= n) {
            // memcpy reads the word at any alignment. The mask tests the top bit of all eight
            // bytes at once, so byte order does not matter.
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += sizeof word;
        }
        // The word loop may stop exactly at the end, as with 16 ASCII bytes, and sequence_length
        // must not be called there. Otherwise one sequence is checked, then whole words are tried
        // again.
        if (i == n) break;
        const std::size_t len = sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // A starting size only: each replacement takes three bytes, so a text with stray bytes can
    // outgrow it.
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = sequence_length(text, i);
        if (len != 0) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        // One replacement per maximal subpart: the longest start of a
        // well-formed sequence found here (at least the one byte).
        out += kReplacement;
        // F0 9F 98 41 gives one U+FFFD for the first three bytes, then A. ED A0 80 gives three,
        // because A0 cannot follow ED.
        i += std::max<std::size_t>(1, valid_prefix_length(text, i));
    }
    return out;
}

// Encodes cp as given, with no range or surrogate check, so the caller must pass a valid code
// point; sanitize_utf8 tests for that first. 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0, min = 0;
        if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F, min = 0x80;
        else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F, min = 0x800;
        else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07, min = 0x10000;
        // k counts the bytes consumed, lead included. It stays 1 when the lead is invalid, and
        // stops at the first byte that is no continuation.
        std::size_t k = 1;
        if (len) {
            for (; k < len && i + k < s.size(); ++k) {
                auto cb = static_cast<unsigned char>(s[i + k]);
                if ((cb & 0xC0) != 0x80) break;
                c = (c << 6) | (cb & 0x3F);
            }
        }
        // Length, overlong form and range are judged only after the continuation bytes are read.
        // So ED A0 80 is dropped whole for a single U+FFFD, where to_utf8_lossy writes three.
        if (len && k == len && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
            append_utf8(out, c);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += std::max<std::size_t>(1, len ? k : 1);
        }
    }
    return out;
}

}  // namespace corvane::util
