/*
 * Turns patterns with Unicode-wide \d, \w and \s into RE2 syntax, compiles them, and searches or
 * rewrites UTF-8 text. A pattern goes through translate_regex and then RE2, and compile wraps it
 * in a Regex once RE2 has accepted it. replace_all is built on find_all, whose results are views
 * into the searched text: the text must outlive them, and replace_all finds each match's offset by
 * subtracting pointers.
 */
#include "corvane/util/regex.hpp"

#include <re2/re2.h>

#include <map>

namespace corvane::util {
namespace {

// Members of a class without the brackets, so the same text can be pasted into a class the pattern
// has already opened or be wrapped in "[...]" or "[^...]" outside one. RE2's own \w, \d and \s
// cover ASCII alone.
constexpr std::string_view kWordClass = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
// U+0085 is a control character, outside \p{Z}, so it has to be named.
constexpr std::string_view kSpaceClass = "\\s\\p{Z}\\x{85}";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// One pass from left to right that rewrites syntax and checks nothing; errors are left for RE2 to
// find. For example, \d+[\d-] becomes \p{Nd}+[\p{Nd}-].
std::string translate_regex(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // An escape is consumed as a pair, so that "\[" does not open a class and "\]" does not
        // close one. A lone backslash at the end fails this test and is copied, and RE2 then
        // rejects the pattern.
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            ++i;
            if (in_class) {
                if (e == 'd') out += "\\p{Nd}";
                else if (e == 'w') out += kWordClass;
                else if (e == 's') out += kSpaceClass;
                else {
                    out += '\\';
                    out += e;
                }
                continue;
            }
            switch (e) {
                case 'd': out += "\\p{Nd}"; break;
                case 'D': out += "\\P{Nd}"; break;
                case 'w': out.append("[").append(kWordClass).append("]"); break;
                case 'W': out.append("[^").append(kWordClass).append("]"); break;
                case 's': out.append("[").append(kSpaceClass).append("]"); break;
                case 'S': out.append("[^").append(kSpaceClass).append("]"); break;
                default:
                    out += '\\';
                    out += e;
            }
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:] inside a class
                // The named class is copied whole, because the "]" in its ":]" would otherwise
                // count as the end of the outer class. With no ":]" ahead, the "[" is an ordinary
                // member.
                const auto end = p.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    out.append(p.substr(i, end + 2 - i));
                    i = end + 1;
                    continue;
                }
            }
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // A "]" first in the class (after an optional "^") is literal.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        // "(?<name>" becomes "(?P<name>". The lookbehinds "(?<=" and "(?<!" are not group names
        // and pass unchanged; RE2 has no lookbehind, so compile fails on them. The index stops on
        // "<", and the loop's own step moves on to the name.
        if (c == '(' && p.substr(i).starts_with("(?<") && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
            out += "(?P<";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// The moves and the destructor are defined here, where re2::RE2 is a complete type, which the
// unique_ptr needs to delete it.
Regex::Regex(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

// A pattern RE2 rejects gives nullopt; with RE2's logging off, that result is how the caller
// learns of it.
std::optional<Regex> Regex::compile(std::string_view pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    const std::string translated = translate_regex(pattern);
    auto re = std::make_unique<re2::RE2>(translated, options);
    if (!re->ok()) return std::nullopt;
    return Regex(std::move(re));
}

bool Regex::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

// One row for each match, left to right without overlap: the whole match at index 0, then the
// groups by number.
std::vector<std::vector<std::optional<std::string_view>>> Regex::find_all(std::string_view text) const {
    std::vector<std::vector<std::optional<std::string_view>>> found;
    const int groups = re_->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups));
    re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    // The end of the text is a valid place to start, since an empty match can lie there: x* on
    // "ab" matches at 0, 1 and 2.
    while (pos <= text.size()) {
        // The whole input goes in with a start position, not a substring, so that ^ and \b still
        // see what comes before pos.
        if (!re_->Match(input, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), groups)) break;
        std::vector<std::optional<std::string_view>> m;
        for (const auto& s : sub) {
            // RE2 leaves a null pointer for a group that took no part in the match; a group that
            // matched nothing has a pointer and length 0.
            if (s.data() == nullptr) m.emplace_back(std::nullopt);
            else m.emplace_back(std::string_view(s.data(), s.size()));
        }
        const std::size_t start = static_cast<std::size_t>(sub[0].data() - text.data());
        const std::size_t end = start + sub[0].size();
        found.push_back(std::move(m));
        if (end > start) {
            pos = end;
        } else {
            // An empty match: step over one whole character.
            if (end >= text.size()) break;
            std::size_t next = end + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            pos = next;
        }
    }
    return found;
}

// Copies the text between matches and expands $1, $name, ${name} and $$ at each one. With
// (\w+)@(\w+), the replacement "$2.$1" turns "a@b" into "b.a".
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    const auto matches = find_all(text);
    if (matches.empty()) return std::string(text);
    const auto& names = re_->NamedCapturingGroups();
    // A reference made of digits is a group number, anything else a group name. An unknown name, a
    // number past the last group and a group that took no part all expand to nothing.
    auto group = [&](const std::vector<std::optional<std::string_view>>& m, std::string_view ref) -> std::string_view {
        std::size_t index = 0;
        bool numeric = !ref.empty();
        for (char ch : ref) {
            if (ch < '0' || ch > '9') {
                numeric = false;
                break;
            }
            index = index * 10 + static_cast<std::size_t>(ch - '0');
            // Stops a long run of digits before the index can overflow.
            if (index > 100000) return {};
        }
        if (!numeric) {
            auto it = names.find(std::string(ref));
            if (it == names.end()) return {};
            index = static_cast<std::size_t>(it->second);
        }
        if (index >= m.size() || !m[index]) return {};
        return *m[index];
    };
    const bool literal = replacement.find('$') == std::string_view::npos;
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : matches) {
        const std::size_t start = static_cast<std::size_t>(m[0]->data() - text.data());
        out.append(text.substr(copied, start - copied));
        if (literal) {
            out.append(replacement);
        } else {
            for (std::size_t i = 0; i < replacement.size(); ++i) {
                const char c = replacement[i];
                if (c != '$' || i + 1 >= replacement.size()) {
                    out += c;
                    continue;
                }
                const char n = replacement[i + 1];
                if (n == '$') {
                    out += '$';
                    ++i;
                } else if (n == '{') {
                    const auto close = replacement.find('}', i + 2);
                    const auto name = close == std::string_view::npos ? std::string_view{}
                                                                       : replacement.substr(i + 2, close - i - 2);
                    // An unclosed "${", an empty name or one with other characters is no
                    // reference: the "$" is written as it is, and the scan goes on from the "{".
                    bool valid = close != std::string_view::npos && !name.empty();
                    for (char ch : name) valid = valid && is_name_char(ch);
                    if (!valid) {
                        out += c;
                        continue;
                    }
                    out.append(group(m, name));
                    i = close;
                } else if (is_name_char(n)) {
                    // Takes the longest run of name characters, so "$1a" asks for a group named
                    // "1a"; "${1}a" is group 1 followed by "a".
                    std::size_t end = i + 1;
                    while (end < replacement.size() && is_name_char(replacement[end])) ++end;
                    out.append(group(m, replacement.substr(i + 1, end - i - 1)));
                    i = end - 1;
                } else {
                    out += c;
                }
            }
        }
        copied = start + m[0]->size();
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace corvane::util
