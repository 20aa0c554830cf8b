/*
 * Reads standard input to its end as UTF-8 text and strips byte-order marks from the start of a
 * text.
 */
#include "common/stdin_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corvane/util/utf8.hpp"

namespace corvane::devcli {

Result<std::string, std::string> read_stdin_text() {
    std::string text;
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
        text.append(buf, n);
        // A short read means end of input or an error; ferror() below tells which.
        if (n < sizeof buf) break;
    }
    if (std::ferror(stdin)) {
        const int code = errno != 0 ? errno : EIO;
        return Err{std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
    }
    if (!util::is_valid_utf8(text)) return Err{std::string("stream did not contain valid UTF-8")};
    return text;
}

std::string strip_leading_boms(std::string text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // Counts the marks first and erases once: two marks move the position to 6.
    std::size_t at = 0;
    while (text.compare(at, kBom.size(), kBom) == 0) at += kBom.size();
    text.erase(0, at);
    return text;
}

}  // namespace corvane::devcli
