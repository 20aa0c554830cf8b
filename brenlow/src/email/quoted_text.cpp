#include "quoted_text.hpp"

#include <array>
#include <vector>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace brenlow::email {
namespace {

using corvane::util::trim_unicode;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

bool is_quote(std::string_view line) {
    line = trim_unicode(line);
    return !line.empty() && line.front() == '>';
}

bool blank_line(std::string_view line) { return trim_unicode(line).empty(); }

std::string lowered(std::string_view text) { return corvane::util::unicode_lower(trim_unicode(text)); }

// The words an attribution line starts and ends with, in the languages
// whose mail clients the shop meets.
bool is_attribution(std::string_view line) {
    const std::string l = lowered(line);
    if (l.empty() || l.size() > 400 || l.back() != ':') return false;
    struct Form {
        std::string_view starts;
        std::string_view ends;
    };
    static constexpr std::array<Form, 8> forms{{
        {"on ", "wrote:"},
        {"am ", ":"},  // "Am 03.06.2024 um 10:00 schrieb Shop <…>:"
        {"", "пишет:"},
        {"", "написал:"},
        {"", "написала:"},
        {"", "написал(а):"},
        {"le ", "écrit :"},
        {"el ", "escribió:"},
    }};
    for (const auto& f : forms) {
        if (!l.starts_with(f.starts) || !l.ends_with(f.ends)) continue;
        if (f.starts == "am " && l.find("schrieb") == std::string::npos) continue;
        return true;
    }
    if (l.ends_with("a écrit:")) return l.starts_with("le ");
    // Gmail in other languages: "<date>, <name> <address>:".
    if (l.ends_with(">:") && l.find('@') != std::string::npos && l.find('<') != std::string::npos) {
        for (char c : l)
            if (c >= '0' && c <= '9') return true;
    }
    return false;
}

// "-----Original Message-----" and its kin.
bool is_original_marker(std::string_view line) {
    std::string_view t = trim_unicode(line);
    if (!t.starts_with("--")) return false;
    while (!t.empty() && (t.front() == '-' || t.front() == ' ')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '-' || t.back() == ' ')) t.remove_suffix(1);
    const std::string l = lowered(t);
    static constexpr std::array<std::string_view, 6> markers{
        "original message", "ursprüngliche nachricht", "исходное сообщение",
        "message d'origine", "mensaje original", "original nachricht"};
    for (auto m : markers)
        if (l == m) return true;
    return false;
}

bool is_underscore_rule(std::string_view line) {
    std::string_view t = trim_unicode(line);
    if (t.size() < 10) return false;
    for (char c : t)
        if (c != '_') return false;
    return true;
}

bool is_header_line(std::string_view line) {
    const std::string l = lowered(line);
    for (std::string_view name : {"from:", "von:", "от:", "de :", "de:"})
        if (l.starts_with(name)) return true;
    return false;
}

// The next line from `i` on that is not blank, or `lines.size()`.
std::size_t next_filled(const std::vector<std::string_view>& lines, std::size_t i) {
    while (i < lines.size() && blank_line(lines[i])) ++i;
    return i;
}

// Where the quoted history starts (lines.size() when it does not), and
// how many lines its attribution takes before it.
std::size_t history_start(const std::vector<std::string_view>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_original_marker(lines[i])) return i;
        if (is_underscore_rule(lines[i])) {
            const std::size_t next = next_filled(lines, i + 1);
            if (next < lines.size() && is_header_line(lines[next])) return i;
        }
        if (is_quote(lines[i]) || blank_line(lines[i])) continue;
        // An attribution on one line, or wrapped onto a second.
        for (std::size_t span = 1; span <= 2 && i + span <= lines.size(); ++span) {
            std::string joined_lines(trim_unicode(lines[i]));
            if (span == 2) {
                joined_lines += ' ';
                joined_lines += trim_unicode(lines[i + 1]);
            }
            if (!is_attribution(joined_lines)) continue;
            const std::size_t next = next_filled(lines, i + span);
            if (next < lines.size() && is_quote(lines[next])) return i;
        }
    }
    return lines.size();
}

std::string joined_lines(const std::vector<std::string_view>& lines) {
    std::size_t first = 0, last = lines.size();
    while (first < last && blank_line(lines[first])) ++first;
    while (last > first && blank_line(lines[last - 1])) --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out += '\n';
        out += corvane::util::trim_end_unicode(lines[i]);
    }
    return out;
}

}  // namespace

SplitText split_quoted(std::string_view text) {
    const auto lines = lines_of(text);
    const std::size_t start = history_start(lines);
    std::vector<std::string_view> fresh, quoted;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= start || is_quote(lines[i])) quoted.push_back(lines[i]);
        else fresh.push_back(lines[i]);
    }
    return SplitText{joined_lines(fresh), joined_lines(quoted)};
}

}  // namespace brenlow::email
