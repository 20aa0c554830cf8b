/*
 * Cuts text into words and builds from them the terms a query looks up. The tokenizer walks UTF-8
 * text once, handing out one trimmed word per call and passing over stop words and one-byte
 * pieces. Query terms are made from those words in three forms: the words themselves, runs of
 * neighbours joined by "_", and five-character windows marked "§". Nothing in the tokenizer
 * changes case, so text has to be lowercased before it gets there, as query_terms() does.
 */
#include "corvane_tools/archive/tokenizer.hpp"

#include <algorithm>

#include "corvane/util/unicode.hpp"

namespace corvane::tools::archive {

// Compared byte for byte, so "the" is dropped but "The" is not. The count is part of the array's
// type and has to grow with the list.
const std::array<std::string_view, 65> STOP_WORDS{
    "и",     "в",     "на",  "с",     "по",    "из",   "к",    "от",     "о",     "а",     "у",   "не",  "то",
    "мы",    "он",    "она", "они",   "но",    "до",   "за",   "же",     "бы",    "еще",   "ещё", "уже", "там",
    "где",   "нет",   "под", "при",   "без",   "его",  "её",   "их",     "об",    "во",    "со",  "ли",  "это",
    "как",   "для",   "что", "или",   "есть",  "быть", "так",  "the",    "and",   "for",   "are", "was", "all",
    "not",   "but",   "которые", "также", "может", "очень", "более", "тот", "тут",   "вас",   "нас", "мне", "весь",
};

namespace {

bool is_alnum(char32_t c) { return util::is_unicode_alnum(c); }
bool is_word_char(char32_t c) { return c == U'-' || c == U'\'' || is_alnum(c); }

}  // namespace

bool is_stop_word(std::string_view piece) {
    for (std::string_view word : STOP_WORDS)
        if (word.size() == piece.size() && word == piece) return true;
    return false;
}

// Hyphens and apostrophes belong to a word inside it but are trimmed at its ends: "-e-mail-" gives
// "e-mail", and "don't" stays whole.
std::optional<std::string> Tokenizer::next() {
    while (pos_ < text_.size()) {
        // Skip separators.
        char32_t c = 0;
        std::size_t len = util::decode_utf8_at(text_, pos_, c);
        if (!is_word_char(c)) {
            pos_ += len;
            continue;
        }
        // The run of word characters, and within it the span from the first
        // to the last letter or digit.
        std::size_t first_alnum = std::string_view::npos, end_alnum = 0;
        while (pos_ < text_.size()) {
            len = util::decode_utf8_at(text_, pos_, c);
            if (!is_word_char(c)) break;
            if (is_alnum(c)) {
                if (first_alnum == std::string_view::npos) first_alnum = pos_;
                end_alnum = pos_ + len;
            }
            pos_ += len;
        }
        // The run held nothing but hyphens or apostrophes. The position is already past it, so the
        // loop goes on with the text behind.
        if (first_alnum == std::string_view::npos) continue;
        const std::string_view piece = text_.substr(first_alnum, end_alnum - first_alnum);
        // The size is in bytes: a lone ASCII letter or digit is dropped, while a lone Cyrillic
        // letter takes two bytes and stays unless it is a stop word.
        if (piece.size() == 1 || is_stop_word(piece)) continue;
        return std::string(piece);
    }
    return std::nullopt;
}

std::vector<std::string> collect_tokens(std::string_view text) {
    std::vector<std::string> out;
    Tokenizer tokens(text);
    while (auto t = tokens.next()) out.push_back(std::move(*t));
    return out;
}

std::vector<std::string> char_windows(std::string_view token) {
    std::vector<std::size_t> starts;  // byte offset of each character
    for (std::size_t i = 0; i < token.size();) {
        starts.push_back(i);
        char32_t c = 0;
        i += util::decode_utf8_at(token, i, c);
    }
    std::vector<std::string> out;
    const std::size_t n = starts.size();
    // A word of five characters would have itself as its single window, so windows start at six:
    // "search" gives "§searc" and "§earch".
    if (n <= 5) return out;
    starts.push_back(token.size());
    for (std::size_t k = 0; k + 5 <= n; ++k) out.push_back("§" + std::string(token.substr(starts[k], starts[k + 5] - starts[k])));
    return out;
}

std::vector<std::string> query_terms(std::string_view text, std::size_t max_n) {
    const std::string lowered = util::unicode_lower(text);
    const std::vector<std::string> tokens = collect_tokens(lowered);
    if (tokens.empty()) return {};
    std::vector<std::string> out = tokens;
    // Neighbours are taken after stop words are gone, so "cat and dog" yields "cat_dog". A max_n
    // below 2 adds no joined terms, and n beyond the number of words adds none either.
    for (std::size_t n = 2; n <= max_n; ++n) {
        for (std::size_t i = 0; i + n <= tokens.size(); ++i) {
            std::string gram = tokens[i];
            for (std::size_t k = 1; k < n; ++k) gram += "_" + tokens[i + k];
            out.push_back(std::move(gram));
        }
    }
    for (const auto& token : tokens)
        for (auto& w : char_windows(token)) out.push_back(std::move(w));
    // Sorting brings equal terms together, which unique() needs; a word repeated in the query is
    // thus looked up once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace corvane::tools::archive
