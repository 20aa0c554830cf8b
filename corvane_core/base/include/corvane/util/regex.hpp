#pragma once
// The one regular-expression facility of scripts and page rewriting: RE2
// (linear-time search, leftmost-first, no look-around, no back-references).
//
// Dialect: RE2's syntax, with "(?<name>" accepted for "(?P<name>"; \d, \w, \s
// and their negations outside bracket classes, and \d, \w, \s inside them,
// are Unicode-aware. Residual gaps: \D, \W and \S inside a bracket class and
// \b / \B stay ASCII; RE2's compiled-size limit applies.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvane::util {

class Regex {
public:
    // None when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Whether the expression matches anywhere in `text`.
    bool search(std::string_view text) const;

    // Successive non-overlapping matches, left to right: group 0 is the whole
    // match; a group that took no part is absent.
    std::vector<std::vector<std::optional<std::string_view>>> find_all(std::string_view text) const;

    // Every match replaced. A replacement without "$" is literal; with "$":
    // "$$" is one "$", "${x}" the group named or numbered x, "$" followed by
    // the longest run of letters, digits and "_" the group that run names;
    // a missing or unmatched group inserts nothing; any other "$" stays.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

private:
    explicit Regex(std::unique_ptr<re2::RE2> re);
    std::unique_ptr<re2::RE2> re_;
};

// The RE2 pattern for a pattern of the dialect above.
std::string translate_regex(std::string_view pattern);

}  // namespace corvane::util
