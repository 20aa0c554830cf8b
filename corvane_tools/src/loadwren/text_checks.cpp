#include "loadwren/text_checks.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"

namespace loadwren {

namespace util = corvane::util;

std::uint64_t count_links(std::string_view s) {
    // The brackets are ASCII, so bytes serve for characters. The first "]"
    // after a "[" and the first ")" after a "(" only move forward as the
    // scan does, so each is found by a cursor that never goes back.
    const std::size_t n = s.size();
    std::uint64_t count = 0;
    std::size_t close = 0;  // the first "]" at or after where it was last looked for, or n
    std::size_t paren = 0;  // likewise for ")"
    std::size_t i = 0;
    while (i < n) {
        const std::size_t open = s.find('[', i);
        if (open == std::string_view::npos) break;
        if (close <= open) close = open + 1;
        while (close < n && s[close] != ']') ++close;
        if (close >= n) break;  // no "]" after this or any later "["
        if (close + 1 < n && s[close + 1] == '(') {
            if (paren < close + 2) paren = close + 2;
            while (paren < n && s[paren] != ')') ++paren;
            if (paren < n) {
                if (s.substr(close + 2, paren - close - 2).starts_with("http")) ++count;
                i = paren + 1;
                continue;
            }
        }
        i = open + 1;
    }
    return count;
}

namespace {

// The White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_trimmed_punctuation(char c) {
    return c == '!' || c == '(' || c == ')' || c == ',' || c == '.' || c == ';';
}

void check_word(std::string_view word, std::vector<std::string>& out) {
    while (!word.empty() && is_trimmed_punctuation(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_trimmed_punctuation(word.back())) word.remove_suffix(1);
    if (word.starts_with("http") && !word.starts_with("http://") && !word.starts_with("https://"))
        out.emplace_back(word);
}

// Characters written as \u{hex} in a quoted item: controls, formats,
// separators other than the blank, unassigned and private ones, and marks
// that extend the character before them.
bool needs_escape(char32_t c) {
    if (c == U' ') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t c;
        const std::size_t len = util::decode_utf8_at(text, start, c);
        if (!is_white_space(c)) break;
        start += len;
    }
    // Backwards: white space characters are ASCII or start with 0xC2, 0xE1,
    // 0xE2 or 0xE3; step back to the start of the last character each time.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t at = end - 1;
        while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        char32_t c;
        util::decode_utf8_at(text, at, c);
        if (!is_white_space(c)) break;
        end = at;
    }
    return text.substr(start, end - start);
}

std::vector<std::string> find_bad_urls(std::string_view text) {
    std::vector<std::string> out;
    std::size_t word_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t len = util::decode_utf8_at(text, i, c);
        if (is_white_space(c)) {
            if (i > word_start) check_word(text.substr(word_start, i - word_start), out);
            word_start = i + len;
        }
        i += len;
    }
    if (text.size() > word_start) check_word(text.substr(word_start), out);
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    const std::string_view head = util::utf8_prefix(text, n);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "...";
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ", ";
        out += '"';
        const std::string_view item = items[k];
        for (std::size_t i = 0; i < item.size();) {
            char32_t c;
            const std::size_t len = util::decode_utf8_at(item, i, c);
            if (c == U'"' || c == U'\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == 0) {
                out += "\\0";
            } else if (needs_escape(c)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                out.append(item.substr(i, len));
            }
            i += len;
        }
        out += '"';
    }
    out += "]";
    return out;
}

bool contains_ignoring_case(std::string_view answer_lower, std::string_view entry) {
    return answer_lower.find(util::unicode_lower(entry)) != std::string_view::npos;
}

bool name_matches(std::string_view name, std::string_view filter) {
    if (filter.empty()) return true;
    const std::string lower = util::unicode_lower(name);
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        const std::string_view piece =
            trim_white_space(filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (lower.find(piece) != std::string::npos) return true;
        if (bar == std::string_view::npos) return false;
        start = bar + 1;
    }
}

}  // namespace loadwren
