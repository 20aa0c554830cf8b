#include "corvane/util/text_tokens.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "corvane/util/unicode.hpp"

namespace corvane {

bool is_stop_word(std::string_view word) {
    static const std::unordered_set<std::string_view> words(STOP_WORDS.begin(), STOP_WORDS.end());
    return words.contains(word);
}

std::vector<std::string> text_words(std::string_view text) {
    const std::string lowered = util::unicode_lower(text);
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
        if (c >= 0 && util::is_unicode_alnum(static_cast<char32_t>(c))) {
            if (chars++ == 0) from = static_cast<std::size_t>(start);
        } else {
            flush(static_cast<std::size_t>(start));
        }
    }
    flush(lowered.size());
    return out;
}

TokenSet::TokenSet(std::vector<std::string> words) : words_(std::move(words)) {
    std::sort(words_.begin(), words_.end());
    words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
}

TokenSet text_tokens(std::string_view text) {
    auto words = text_words(text);
    // Up to this many words are put in order as they are; a longer text
    // repeats its words, and each is kept once before the order is made,
    // which costs less than ordering every repeat.
    constexpr std::size_t kFewWords = 32;
    if (words.size() <= kFewWords) return TokenSet(std::move(words));
    std::vector<std::size_t> first;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            if (seen.insert(words[i]).second) first.push_back(i);
    }
    std::vector<std::string> distinct;
    distinct.reserve(first.size());
    for (std::size_t i : first) distinct.push_back(std::move(words[i]));
    return TokenSet(std::move(distinct));
}

double token_set_similarity(const TokenSet& a, const TokenSet& b) {
    if (a.empty() || b.empty()) return 0.0;
    // Both in ascending order: one walk finds the words they share.
    std::size_t both = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        const int order = i->compare(*j);
        if (order <= 0) ++i;
        if (order >= 0) ++j;
        if (order == 0) ++both;
    }
    const std::size_t either = a.size() + b.size() - both;
    return static_cast<double>(both) / static_cast<double>(either);
}

double token_similarity(std::string_view a, std::string_view b) {
    return token_set_similarity(text_tokens(a), text_tokens(b));
}

}  // namespace corvane
