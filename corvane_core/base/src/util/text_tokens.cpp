#include "corvane/util/text_tokens.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace corvane {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Up to this many words go into the ordered set straight away; more are
// told apart by a hash first, which costs less than the ordered set's
// comparisons for the words a longer text repeats.
constexpr std::size_t kFewWords = 32;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing with the root locale (for ASCII text that is
// A-Z to a-z, done here without the library).
std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    if (!map || text.empty()) return std::string(text);
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

bool is_word_char(UChar32 c) {
    if (c < 0) return false;
    // The alphabetic and numeric characters of ASCII are its letters and digits.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

}  // namespace

bool is_stop_word(std::string_view word) {
    static const std::unordered_set<std::string_view> words(STOP_WORDS.begin(), STOP_WORDS.end());
    return words.contains(word);
}

std::vector<std::string> text_words(std::string_view text) {
    const std::string lowered = to_lower(text);
    std::vector<std::string> out;
    // The word being read: its first byte in `lowered` and its characters.
    std::size_t from = 0;
    std::size_t chars = 0;
    auto flush = [&](std::size_t to) {
        if (chars >= 2) {
            const std::string_view piece = std::string_view(lowered).substr(from, to - from);
            if (!is_stop_word(piece)) out.emplace_back(piece);
        }
        chars = 0;
    };
    const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto len = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (is_word_char(c)) {
            if (chars++ == 0) from = static_cast<std::size_t>(start);
        } else {
            flush(static_cast<std::size_t>(start));
        }
    }
    flush(lowered.size());
    return out;
}

TokenSet text_tokens(std::string_view text) {
    auto words = text_words(text);
    if (words.size() <= kFewWords)
        return TokenSet(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    // A longer text repeats its words: each goes into the ordered set once.
    std::vector<std::size_t> first;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            if (seen.insert(words[i]).second) first.push_back(i);
    }
    TokenSet tokens;
    for (std::size_t i : first) tokens.insert(std::move(words[i]));
    return tokens;
}

double token_set_similarity(const TokenSet& a, const TokenSet& b) {
    if (a.empty() || b.empty()) return 0.0;
    std::size_t both = 0;
    for (const auto& t : a) both += b.count(t);
    const std::size_t either = a.size() + b.size() - both;
    return static_cast<double>(both) / static_cast<double>(either);
}

double token_similarity(std::string_view a, std::string_view b) {
    return token_set_similarity(text_tokens(a), text_tokens(b));
}

}  // namespace corvane
