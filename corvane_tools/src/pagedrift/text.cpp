/*
 * Turns HTML into plain text and free text into a lower-case, hyphen-joined form, working on UTF-8
 * throughout. Both conversions are pipelines over a private copy of the input: whole substrings
 * are replaced first, and only then is the result walked character by character, so the order of
 * the passes decides the outcome. The functions keep no state between calls. URL encoding is
 * handed on to the route codec.
 */
#include "corvane_tools/pagedrift/text.hpp"

#include "corvane/route/codec.hpp"

#include <array>

#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::tools::pagedrift {

namespace {

// Replaces matches from left to right without looking again at what it inserted. The search text
// must not be empty, because the position moves on by its length and the loop would never end;
// callers here pass non-empty literals.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = s.find(from, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        out.append(to);
        pos = at + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// Removes every match of the pattern "<[^>]*>".
std::string strip_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t open = s.find('<', pos);
        if (open == std::string_view::npos) break;
        // The tag ends at the first '>' even if another '<' comes before it, so "a<b<c>d" becomes
        // "ad".
        const std::size_t close = s.find('>', open + 1);
        if (close == std::string_view::npos) break;  // no later match can exist
        out.append(s.substr(pos, open - pos));
        pos = close + 1;
    }
    // Keeps the tail, including a '<' that is never closed: "1 < 2" comes through unchanged.
    out.append(s.substr(pos));
    return out;
}

struct Letter {
    char32_t upper;
    char32_t lower;
    const char* latin;
};

// An entry with empty Latin text means that the letter is dropped, which is not the same as a
// letter missing from the table.
constexpr std::array<Letter, 33> kRussian = {{
    {U'А', U'а', "a"},  {U'Б', U'б', "b"},  {U'В', U'в', "v"},    {U'Г', U'г', "g"},  {U'Д', U'д', "d"},
    {U'Е', U'е', "e"},  {U'Ё', U'ё', "e"},  {U'Ж', U'ж', "zh"},   {U'З', U'з', "z"},  {U'И', U'и', "i"},
    {U'Й', U'й', "i"},  {U'К', U'к', "k"},  {U'Л', U'л', "l"},    {U'М', U'м', "m"},  {U'Н', U'н', "n"},
    {U'О', U'о', "o"},  {U'П', U'п', "p"},  {U'Р', U'р', "r"},    {U'С', U'с', "s"},  {U'Т', U'т', "t"},
    {U'У', U'у', "u"},  {U'Ф', U'ф', "f"},  {U'Х', U'х', "h"},    {U'Ц', U'ц', "ts"}, {U'Ч', U'ч', "ch"},
    {U'Ш', U'ш', "sh"}, {U'Щ', U'щ', "shch"}, {U'Ъ', U'ъ', ""},   {U'Ы', U'ы', "y"},  {U'Ь', U'ь', ""},
    {U'Э', U'э', "e"},  {U'Ю', U'ю', "yu"}, {U'Я', U'я', "ya"},
}};

// Returns nullptr for a character outside the table and "" for the hard and soft signs, so callers
// must test the pointer and not the text.
const char* russian_latin(char32_t c) {
    for (const auto& l : kRussian)
        if (l.upper == c || l.lower == c) return l.latin;
    return nullptr;
}

}  // namespace

// Works in four passes: line and block ends to spaces, tags out, entities decoded, white space
// collapsed. The result has no space at either end and one space between words.
std::string html_to_text(std::string_view html) {
    std::string s(html);
    // Must run before strip_tags, which leaves nothing in place of a tag: "a<br>b" becomes "a b",
    // while "a<b>b" becomes "ab".
    for (const char* tag : {"<br>", "<br/>", "<br />", "</p>", "</div>", "</li>"}) s = replace_all(s, tag, " ");
    s = strip_tags(s);
    static constexpr std::pair<const char*, const char*> kEntities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"},
    };
    // Decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as the visible text
    // "<b>" instead of being stripped as markup.
    for (const auto& [from, to] : kEntities) s = replace_all(s, from, to);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        std::size_t n = util::decode_utf8_at(s, i, c);
        if (util::is_unicode_space(c)) {
            i += n;
            continue;
        }
        // The separator is written only when another word starts, so trailing white space leaves
        // nothing behind.
        if (!out.empty()) out += ' ';
        while (i < s.size()) {
            n = util::decode_utf8_at(s, i, c);
            if (util::is_unicode_space(c)) break;
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string transliterate(std::string_view text) {
    std::string s(text);
    static constexpr std::pair<const char*, const char*> kOverrides[] = {
        {"Некст", "next"}, {"некст", "next"}, {"Сити", "city"}, {"сити", "city"}, {"Про", "pro"}, {"про", "pro"},
    };
    // Whole words go first, while the text is still Cyrillic. The keys match exact case: "Сити"
    // gives "city", but "СИТИ" falls through to the letter table and gives "siti".
    for (const auto& [from, to] : kOverrides) s = replace_all(s, from, to);

    std::string mapped;
    mapped.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(s, i, c);
        // Tests the pointer, so a soft sign appends "" and stops here instead of reaching the
        // alphanumeric branch, which would keep it.
        if (const char* latin = russian_latin(c)) {
            mapped += latin;
        } else if (c == U' ' || c == U'-') {
            mapped += '-';
        } else if (util::is_unicode_alnum(c)) {
            if (c >= 'A' && c <= 'Z') mapped += static_cast<char>(c + 32);
            else mapped.append(s, i, n);
        }
        // Also steps over characters that no branch took; punctuation such as '.' vanishes without
        // leaving a hyphen, so "a.b" becomes "ab".
        i += n;
    }
    // Trim "-" at both ends, then collapse runs of "-".
    std::size_t b = 0, e = mapped.size();
    while (b < e && mapped[b] == '-') ++b;
    while (e > b && mapped[e - 1] == '-') --e;
    // For "--а - б--" the mapped text is "--a---b--", the trim leaves "a---b" and this loop gives
    // "a-b".
    std::string collapsed;
    collapsed.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        if (mapped[i] == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
        collapsed += mapped[i];
    }
    // The loop above lowers only A to Z; letters of other alphabets were copied as they stood and
    // are lowered here.
    return util::unicode_lower(collapsed);
}

std::string url_encode(std::string_view text) { return route::url_encode(text); }

}  // namespace corvane::tools::pagedrift
