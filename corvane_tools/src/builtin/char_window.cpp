/*
 * Cuts a window out of UTF-8 text by characters, not bytes, and adds a note that tells the reader
 * where to go on. It counts the characters, turns the window's two ends into byte offsets and then
 * picks the note. It also reads the counts that callers pass as arguments.
 */
#include "corvane_tools/builtin/char_window.hpp"

#include <limits>

#include "corvane/util/json.hpp"

namespace corvane::tools::builtin_tools {
namespace {

// Continuation bytes have the form 10xxxxxx; every other byte starts a character. The two bytes C3
// A9 therefore count as one.
bool is_lead_byte(unsigned char c) { return (c & 0xC0) != 0x80; }

std::uint64_t count_chars(std::string_view text) {
    std::uint64_t n = 0;
    for (unsigned char c : text) n += is_lead_byte(c) ? 1 : 0;
    return n;
}

// The byte offset of character `index` (the text's size when beyond its end).
std::size_t byte_offset(std::string_view text, std::size_t from_byte, std::uint64_t chars) {
    std::size_t pos = from_byte;
    while (pos < text.size()) {
        if (is_lead_byte(static_cast<unsigned char>(text[pos]))) {
            // Stops only at the start of a character, so a cut never splits one.
            if (chars == 0) return pos;
            --chars;
        }
        ++pos;
    }
    return text.size();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Negative numbers, fractions, strings and missing keys give nothing, so the caller's default
// applies.
std::optional<std::uint64_t> count_argument(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

std::string char_window(std::string_view text, std::uint64_t start_char, std::uint64_t max_chars, PageNote note) {
    const std::uint64_t total = count_chars(text);
    std::string out;
    std::uint64_t shown = 0;
    if (start_char == 0 && (max_chars == 0 || total <= max_chars)) {
        out.assign(text);
        shown = total;
    } else if (start_char < total) {
        const std::size_t begin = byte_offset(text, 0, start_char);
        const std::uint64_t left = total - start_char;
        shown = max_chars == 0 || max_chars > left ? left : max_chars;
        const std::size_t end = byte_offset(text, begin, shown);
        out.assign(text.substr(begin, end - begin));
    }
    // With 10 characters, start 3 and max 4 show characters 3 to 6 and the note gives
    // start_char=7. The next call shows the last 3; its end of 11 is past the total, so the note
    // does not say truncated. Saturation keeps a huge max_chars from wrapping to a small end.
    const std::uint64_t end_char = saturating_add(start_char, max_chars);
    if (max_chars != 0 && end_char < total) {
        out += "\n(truncated: chars " + std::to_string(start_char) + "-" + std::to_string(end_char) + " of " +
               std::to_string(total) + " total. Use start_char=" + std::to_string(end_char) + " to read more)";
    } else if (note == PageNote::offset_read && start_char > 0) {
        out += "\n(chars " + std::to_string(start_char) + "-" + std::to_string(saturating_add(start_char, shown)) +
               " of " + std::to_string(total) + " total)";
    } else {
        out += "\n(" + std::to_string(total) + " chars total)";
    }
    return out;
}

}  // namespace corvane::tools::builtin_tools
