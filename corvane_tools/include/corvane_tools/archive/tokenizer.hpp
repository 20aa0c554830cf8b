#pragma once
// The archive's words and search terms. These rules are the index's
// contract: the outside builder writes terms by the same rules, and a query
// term finds its postings only when it is byte for byte a stored term.
//
// A token is a run of letters and digits (any script), with hyphens and
// apostrophes allowed inside it, at least two bytes long and not a stop
// word. A term is a token, n tokens joined by "_", or "§" followed by five
// characters of a longer token.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::archive {

// The archive's own stop words (46 Russian and 8 English, then 11 Russian).
extern const std::array<std::string_view, 65> STOP_WORDS;

bool is_stop_word(std::string_view piece);

// The tokens of a text in order, duplicates included, made one at a time.
// The text must outlive the tokenizer. Case is never changed.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}
    std::optional<std::string> next();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

inline Tokenizer tokenize(std::string_view text) { return Tokenizer(text); }

std::vector<std::string> collect_tokens(std::string_view text);

// The sorted, de-duplicated terms of the lower-cased text: its tokens, its
// word n-grams for n from 2 to max_n and the five-character windows of its
// tokens longer than five characters.
std::vector<std::string> query_terms(std::string_view text, std::size_t max_n);

// Five-character windows of one token ("§" and the characters), in order.
std::vector<std::string> char_windows(std::string_view token);

}  // namespace corvane::tools::archive
