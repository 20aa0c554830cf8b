#pragma once
// The keyword view of a text: lower-cased runs of at least two letters or
// digits (any script), stop words dropped, no stemming. The message store's
// token index and search, the escalation hook and the FAQ cache use it.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Distinct words in ascending byte order, side by side in one block (a
// message's words are stored, iterated and freed by the hundred).
class TokenSet {
public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    TokenSet() = default;
    // Any words, in any order, repeated or not.
    explicit TokenSet(std::vector<std::string> words);
    TokenSet(std::initializer_list<std::string> words) : TokenSet(std::vector<std::string>(words)) {}

    const_iterator begin() const { return words_.begin(); }
    const_iterator end() const { return words_.end(); }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }

    friend bool operator==(const TokenSet&, const TokenSet&) = default;

private:
    std::vector<std::string> words_;
};

// The 90 words that never count as words of a text.
inline constexpr std::array<std::string_view, 90> STOP_WORDS = {
    "и",        "в",         "во",       "на",        "с",        "со",       "по",    "из",     "к",
    "ко",       "от",        "о",        "об",        "а",        "у",        "не",    "ни",     "то",
    "мы",       "он",        "она",      "они",       "но",       "до",       "за",    "же",     "бы",
    "еще",      "ещё",       "уже",      "там",       "где",      "нет",      "под",   "при",    "без",
    "его",      "её",        "их",       "ли",        "это",      "как",      "для",   "что",    "или",
    "есть",     "быть",      "так",      "которые",   "также",    "может",    "очень", "более",  "тот",
    "тут",      "вас",       "нас",      "мне",       "весь",     "все",      "какие", "какой",  "какая",
    "какое",    "какую",     "сколько",  "когда",     "куда",     "зачем",    "почему", "можно", "могу",
    "надо",     "нужно",     "хочу",     "подскажи",  "подскажите", "расскажи", "расскажите", "скажи", "the",
    "and",      "for",       "are",      "was",       "all",      "not",      "but",   "what",   "how"};

bool is_stop_word(std::string_view word);

// The words of a text in order, duplicates kept: the text lower-cased (full
// Unicode mapping), cut at every character that is neither alphabetic nor
// numeric, pieces under two characters and stop words dropped. The token
// set and the stemming word set of the memory hook both start from these.
std::vector<std::string> text_words(std::string_view text);

// The distinct words of `text_words`.
TokenSet text_tokens(std::string_view text);

// |A ∩ B| / |A ∪ B|; 0.0 when either set is empty.
double token_set_similarity(const TokenSet& a, const TokenSet& b);

// The similarity of the token sets of two texts.
double token_similarity(std::string_view a, std::string_view b);

}  // namespace corvane
