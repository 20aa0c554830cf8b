/*
 * Reduces Markdown to plain text line by line. Each line loses its heading and list markers, then
 * its doubled emphasis markers, and its links are written out; lines left empty are dropped. A
 * heading "# Hi", a blank line and "**Go** [a](b)" become the two lines "Hi" and "Go a (b)".
 */
#include "brenlow/vk/markdown.hpp"

#include "corvane/util/text.hpp"

namespace brenlow::vk {
namespace {

bool is_leading_marker(char c) { return c == ' ' || c == '*' || c == '-' || c == '_'; }

// Only "|" and "-": a table separator row (or a lone "|").
bool is_separator_row(std::string_view line) {
    // An empty line would match as well; the caller has sorted those out before.
    return line.find_first_not_of("|-") == std::string_view::npos;
}

// Every marker this works on is ASCII, so scanning bytes never splits a character.
void convert_inline(std::string_view line, std::string& out) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Just doubled markers are dropped. Single ones are copied, so "a_b" stays whole.
        if ((c == '*' || c == '_') && i + 1 < line.size() && line[i + 1] == c) {
            i += 2;
            continue;
        }
        if (c == '[') {
            const std::size_t close = line.find(']', i + 1);
            // "[docs](page)" becomes "docs (page)", and "[docs]()" becomes "docs". A "[" not
            // followed by "](" in this form is copied like any other character.
            if (close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == '(') {
                out.append(line.substr(i + 1, close - i - 1));
                const std::size_t start = close + 2;
                const std::size_t end = line.find(')', start);
                const std::string_view address =
                    line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
                if (!address.empty()) {
                    out.append(" (");
                    out.append(address);
                    out.push_back(')');
                }
                // Without a closing ")" the address has taken the rest of the line, so nothing is
                // left to scan.
                if (end == std::string_view::npos) return;
                i = end + 1;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
}

}  // namespace

std::string markdown_to_plain_text(std::string_view markdown) {
    std::string out;
    out.reserve(markdown.size());
    std::string built;
    std::size_t pos = 0;
    while (pos < markdown.size()) {
        const std::size_t lf = markdown.find('\n', pos);
        std::string_view line =
            markdown.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? markdown.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Trimmed first because the "#" loop tests the very first character. The marker loop after
        // it also eats spaces, so "## - Title" gives "Title".
        line = corvane::util::trim_unicode(line);
        if (line.empty()) continue;
        while (!line.empty() && line.front() == '#') line.remove_prefix(1);
        while (!line.empty() && is_leading_marker(line.front())) line.remove_prefix(1);
        if (line.empty() || is_separator_row(line)) continue;

        built.clear();
        convert_inline(line, built);
        // Removing markers can bare new spaces at the edge, as "a **" turns into "a ", or leave
        // nothing, as with "[]()".
        const std::string_view text = corvane::util::trim_unicode(built);
        if (text.empty()) continue;
        out.append(text);
        out.push_back('\n');
    }
    // Drops the newline after the last line.
    out.resize(corvane::util::trim_end_unicode(out).size());
    return out;
}

}  // namespace brenlow::vk
