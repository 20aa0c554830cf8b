#include "corvane/log/line_text.hpp"

#include <fmt/format.h>

#include "corvane/util/utf8.hpp"

namespace corvane::log {
namespace {

// The escape written for the character of `len` bytes at `i`, or nothing
// when it is written as it stands.
std::string_view escape_of(std::string_view text, std::size_t i, std::size_t len, char (&buf)[8]) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (len == 0) {
        fmt::format_to_n(buf, sizeof buf, "\\x{:02x}", c);
        return {buf, 4};
    }
    if (len == 1) {
        if (c == '\n') return "\\n";
        if (c == '\r') return "\\r";
        if (c == '\t') return "\\t";
        if (c >= 0x20 && c != 0x7F) return {};
        fmt::format_to_n(buf, sizeof buf, "\\u{:04x}", c);
        return {buf, 6};
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (len == 2 && c == 0xC2 && next <= 0x9F) {
        fmt::format_to_n(buf, sizeof buf, "\\u{:04x}", next);
        return {buf, 6};
    }
    return {};
}

}  // namespace

void append_line_text(std::string& out, std::string_view text, std::size_t cap) {
    const std::size_t n = text.size();
    std::size_t written = 0;
    std::size_t i = 0;
    char buf[8];
    while (i < n) {
        // A run of printable ASCII, the most of every line, in one piece.
        std::size_t run = i;
        const std::size_t room = i + (cap - written);
        while (run < n && run < room && text[run] >= 0x20 && text[run] < 0x7F) ++run;
        if (run > i) {
            out.append(text.substr(i, run - i));
            written += run - i;
            i = run;
            continue;
        }
        const std::size_t len = util::utf8_sequence_length(text, i);
        const std::string_view escape = escape_of(text, i, len, buf);
        const std::string_view piece = escape.empty() ? text.substr(i, len) : escape;
        if (written + piece.size() > cap) break;
        out += piece;
        written += piece.size();
        i += len == 0 ? 1 : len;
    }
    if (i < n) fmt::format_to(std::back_inserter(out), "...[{} bytes cut]", n - i);
}

}  // namespace corvane::log
