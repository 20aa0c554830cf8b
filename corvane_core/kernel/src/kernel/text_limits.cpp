/*
 * Counts and cuts UTF-8 text by code point instead of by byte, so a cut does not split a
 * multi-byte character.
 */
#include <string>

#include "corvane/values/tool.hpp"

namespace corvane::kernel {

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // Continuation bytes look like 10xxxxxx and are not counted: é, stored as C3 A9, counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool truncate_chars(std::string& text, std::uint64_t limit) {
    // A limit of 0 means no limit.
    if (limit == 0) return false;
    std::size_t total = char_count(text);
    if (total <= limit) return false;
    // Byte offset of the first character past the limit.
    std::size_t seen = 0, cut = 0;
    for (; cut < text.size(); ++cut) {
        auto c = static_cast<unsigned char>(text[cut]);
        if ((c & 0xC0) != 0x80) {
            // Stops at the first byte of the next character: a limit of 1 on "éa" cuts at byte 2.
            if (seen == limit) break;
            ++seen;
        }
    }
    text.resize(cut);
    text += "\n\n[TRUNCATED: showing first " + std::to_string(limit) + " of " + std::to_string(total) +
            " chars. To continue, call this tool again with start_char=" + std::to_string(limit) + "]";
    return true;
}

}  // namespace corvane::kernel
