#include "corvane/util/text_tokens.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace corvane {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Full Unicode lower-casing with the root locale.
std::string to_lower(std::string_view text) {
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
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

std::vector<std::string> text_words(std::string_view text) {
    const std::string lowered = to_lower(text);
    std::vector<std::string> out;
    std::string piece;
    std::size_t chars = 0;
    auto flush = [&] {
        if (chars >= 2 && !is_stop_word(piece)) out.push_back(piece);
        piece.clear();
        chars = 0;
    };
    const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto len = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (is_word_char(c)) {
            piece.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            ++chars;
        } else {
            flush();
        }
    }
    flush();
    return out;
}

TokenSet text_tokens(std::string_view text) {
    auto words = text_words(text);
    return TokenSet(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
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
