/*
 * Implements case, trimming, splitting and replacing on UTF-8 text without any locale. The loops
 * decode one character at a time and advance by its byte length, so multi-byte characters are
 * handled whole, while separators and replaced text are found by plain byte search. Results are
 * new strings, and the input is never changed.
 */
#include "text_ops.hpp"

#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::jinja::detail {

namespace {

// An apostrophe is not a break, so "it's" becomes "It's" and not "It'S".
bool word_break_char(char32_t c) {
    return util::is_unicode_space(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
}

void append_char(std::string& out, char32_t c) { util::append_utf8(out, c); }

}  // namespace

// The start flag is set after a break and cleared by any other character: "hello-wORLD" gives
// "Hello-World", and "3rd" stays "3rd" because the digit already began the word.
std::string title_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool start = true;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(s, i, c);
        if (word_break_char(c)) {
            out.append(s.substr(i, n));
            start = true;
        } else if (c < 0x80) {
            const char ch = static_cast<char>(c);
            // In ASCII the two cases lie 32 apart, so the Unicode lookup is needed only for the
            // other characters.
            if (start) out += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
            else out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            start = false;
        } else if (start) {
            append_char(out, util::unicode_title_char(c));
            start = false;
        } else {
            out += util::unicode_lower(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string capitalize(std::string_view s) {
    if (s.empty()) return {};
    char32_t c;
    const std::size_t n = util::decode_utf8_at(s, 0, c);
    std::string out;
    append_char(out, util::unicode_title_char(c));
    out += util::unicode_lower(s.substr(n));
    return out;
}

// Trims by moving two offsets inward and copies once at the end. An empty chars strips nothing,
// unlike nullopt, which strips white space.
std::string strip_text(std::string_view s, const std::optional<std::string>& chars, bool left, bool right) {
    std::vector<char32_t> set;
    if (chars) {
        for (std::size_t i = 0; i < chars->size();) {
            char32_t c;
            i += util::decode_utf8_at(*chars, i, c);
            set.push_back(c);
        }
    }
    auto strip_it = [&](char32_t c) {
        if (!chars) return util::is_unicode_space(c);
        for (char32_t x : set)
            if (x == c) return true;
        return false;
    };
    std::size_t begin = 0, end = s.size();
    if (left) {
        while (begin < end) {
            char32_t c;
            const std::size_t n = util::decode_utf8_at(s, begin, c);
            if (!strip_it(c)) break;
            begin += n;
        }
    }
    if (right) {
        while (end > begin) {
            // Finds the start of the last character by stepping back over continuation bytes
            // (10xxxxxx). For "é", stored as C3 A9, k moves from A9 to C3.
            std::size_t k = end - 1;
            while (k > begin && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
            char32_t c;
            util::decode_utf8_at(s, k, c);
            if (!strip_it(c)) break;
            end = k;
        }
    }
    return std::string(s.substr(begin, end - begin));
}

// The two modes differ on empty input: with a separator the result is one empty string, without
// one it is an empty list.
std::vector<std::string> split_text(std::string_view s, const std::optional<std::string>& sep, long long maxsplit) {
    std::vector<std::string> out;
    if (sep) {
        std::size_t pos = 0;
        // Before the last piece is added, out.size() equals the splits made: "a,b,c" with maxsplit
        // 1 gives "a" and "b,c". An empty separator would match at pos without advancing, hence
        // the caller's duty to reject it.
        while (maxsplit < 0 || static_cast<long long>(out.size()) < maxsplit) {
            const std::size_t at = s.find(*sep, pos);
            if (at == std::string_view::npos) break;
            out.emplace_back(s.substr(pos, at - pos));
            pos = at + sep->size();
        }
        out.emplace_back(s.substr(pos));
        return out;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        // skip white space
        while (i < s.size()) {
            char32_t c;
            const std::size_t n = util::decode_utf8_at(s, i, c);
            if (!util::is_unicode_space(c)) break;
            i += n;
        }
        if (i >= s.size()) break;
        // With maxsplit 1, " a b  c " gives "a" and "b  c"; white space inside the rest is kept.
        if (maxsplit >= 0 && static_cast<long long>(out.size()) == maxsplit) {
            // the rest, without trailing white space
            out.push_back(strip_text(s.substr(i), std::nullopt, false, true));
            break;
        }
        const std::size_t start = i;
        while (i < s.size()) {
            char32_t c;
            const std::size_t n = util::decode_utf8_at(s, i, c);
            if (util::is_unicode_space(c)) break;
            i += n;
        }
        out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

std::optional<std::string> replace_text(std::string_view s, std::string_view old, std::string_view repl,
                                        long long count, std::size_t max_bytes) {
    std::string out;
    if (old.empty()) {
        long long done = 0;
        std::size_t i = 0;
        // The first call inserts before the text and later ones after each character: "ab" with
        // "-" gives "-a-b-", or "-a-b" when count is 2.
        auto insert = [&]() {
            if (count < 0 || done < count) {
                out += repl;
                ++done;
            }
        };
        insert();
        while (i < s.size()) {
            char32_t c;
            const std::size_t n = util::decode_utf8_at(s, i, c);
            out.append(s.substr(i, n));
            i += n;
            insert();
            if (out.size() > max_bytes) return std::nullopt;
        }
        if (out.size() > max_bytes) return std::nullopt;
        return out;
    }
    std::size_t pos = 0;
    long long done = 0;
    while (count < 0 || done < count) {
        const std::size_t at = s.find(old, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        out += repl;
        // Skips the whole match, so matches do not overlap and inserted text is not searched
        // again: replacing "aa" by "b" in "aaa" gives "ba".
        pos = at + old.size();
        ++done;
        // Checking in each round stops a growing result early; a result of exactly max_bytes is
        // accepted.
        if (out.size() > max_bytes) return std::nullopt;
    }
    out.append(s.substr(pos));
    if (out.size() > max_bytes) return std::nullopt;
    return out;
}

// Empty text counts as all space.
bool is_all_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(s, i, c);
        if (!util::is_unicode_space(c)) return false;
        i += n;
    }
    return true;
}

}  // namespace corvane::jinja::detail
