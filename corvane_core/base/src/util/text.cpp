/*
 * Splits, trims, cuts, lowers, quotes and escapes UTF-8 text held as plain bytes. Splitting and
 * trimming decode one character at a time and test it against one shared set of white space, while
 * the other functions look at bytes or byte pairs directly. The trimming and prefix functions
 * return views into the caller's text, which must outlive them.
 */
#include "corvane/util/text.hpp"

#include <cstdint>

namespace corvane::util {
namespace {

// The characters with Unicode's White_Space property. The range ends at U+200A, so the zero width
// space U+200B is not one of them.
bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the character starting at `i`; returns its length (1 for malformed bytes).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length. A stray continuation byte (0x80 to 0xBF) counts as one
    // byte, and so does a character cut off by the end of the text, so the returned length never
    // passes the end.
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > s.size()) {
        out = b;
        return 1;
    }
    // The mask keeps the lead byte's payload bits, and each later byte adds six. E2 80 83 gives
    // 0x2, then 0x80, then 0x2003, the em space.
    char32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out = c;
    return len;
}

}  // namespace

namespace {

// End of the text once trailing Unicode white space (not before `start`) is cut.
std::size_t end_without_space(std::string_view text, std::size_t start) {
    std::size_t end = text.size();
    while (end > start) {
        // Steps back over continuation bytes to the lead byte, since a character can be decoded
        // only from its start. In "a" followed by U+3000, `k` goes from 3 to 1 and all three bytes
        // of the space are cut at once.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        char32_t c;
        decode_at(text, k, c);
        if (!is_unicode_space(c)) break;
        end = k;
    }
    return end;
}

}  // namespace

// Runs of white space, and white space at either end, make no empty words; blank text gives an
// empty list.
std::vector<std::string> split_unicode_space(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = decode_at(text, i, c);
        if (is_unicode_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
        } else {
            word.append(text, i, n);
        }
        i += n == 0 ? 1 : n;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c;
        std::size_t len = decode_at(text, start, c);
        if (!is_unicode_space(c)) break;
        start += len;
    }
    // Text that is all white space has `start` at its end by now; the backward walk stops at
    // `start`, so the length is 0 and cannot wrap.
    return text.substr(start, end_without_space(text, start) - start);
}

std::string_view trim_end_unicode(std::string_view text) { return text.substr(0, end_without_space(text, 0)); }

// Tab and line breaks count too. The C1 controls U+0080 to U+009F are the pairs C2 80 to C2 9F in
// UTF-8; C2 A0, the no-break space, is not a control.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // Setting bit 0x20 folds the case of letters, but it also makes "[" equal to "{", hence
        // the check that the result is a letter. Bytes above 0x7F must be identical.
        if (x != y && !((x | 0x20) == (y | 0x20) && (x | 0x20) >= 'a' && (x | 0x20) <= 'z')) return false;
    }
    return true;
}

// Lowers ASCII and the Russian letters and copies the rest unchanged. Each letter keeps its byte
// length, so the result is as long as the input.
std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
        } else if (c == 0xD0 && i + 1 < text.size()) {
            auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x90 && n <= 0x9F) {  // А..П -> а..п
                out.push_back(static_cast<char>(0xD0));
                out.push_back(static_cast<char>(n + 0x20));
            } else if (n >= 0xA0 && n <= 0xAF) {  // Р..Я -> р..я
                // The lower case of these letters lies under the next lead byte: D0 A0 becomes D1
                // 80.
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(n - 0x20));
            } else if (n == 0x81) {  // Ё -> ё
                out.push_back(static_cast<char>(0xD1));
                out.push_back(static_cast<char>(0x91));
            } else {
                out.push_back(static_cast<char>(c));
                out.push_back(static_cast<char>(n));
            }
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Counts characters by their first bytes, so a character is not cut in two: two characters of
// "héllo" are three bytes. Shorter text comes back whole.
std::string_view utf8_prefix(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < chars; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// Moves a byte position back to the start of the character it falls in. In "aé", position 2
// becomes 1; positions at or past the end give the size.
std::size_t utf8_floor(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

std::string debug_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex_escape = [](std::string& out, unsigned value) {
        out += "\\u{";
        if (value >= 16) out.push_back(kHex[value >> 4]);
        out.push_back(kHex[value & 0xF]);
        out.push_back('}');
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            hex_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            hex_escape(out, static_cast<unsigned char>(text[++i]));  // a C1 control character
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again.
std::string escape_html(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (quotes) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string html_escape(std::string_view text) { return escape_html(text, true); }

// For text between tags, where a double quote has no special meaning; an attribute value needs
// html_escape.
std::string html_escape_text(std::string_view text) { return escape_html(text, false); }

}  // namespace corvane::util
