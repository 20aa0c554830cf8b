/*
 * Percent-encodes text byte by byte and decodes it again, with a raw byte form and a form that is
 * made valid UTF-8.
 */
#include "corvane/route/codec.hpp"

#include "corvane/util/utf8.hpp"

namespace corvane::route {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output characters per byte is the worst case, so the string doesn't grow again.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // A plain char may be negative, which would make c >> 4 a bad index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. In "%41", i + 2 is 2 and the size is 3, so it
        // becomes "A"; "%4" and "%zz" are copied as they stand.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string url_decode(std::string_view text) { return util::to_utf8_lossy(percent_decode_bytes(text)); }

}  // namespace corvane::route
