/*
 * Converts between bytes and base64 text in the standard or the URL-safe alphabet. Encoding takes
 * three bytes at a time and then the remainder. Decoding first checks characters, padding and
 * length, each with its own message, and then collects six bits per character and writes a byte
 * whenever eight are there. Its lookup tables are built at compile time from the same alphabets
 * the encoder uses.
 */
#include "corvane/util/base64.hpp"

#include <array>
#include <cstdio>

namespace corvane::util {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot be mistaken for a digit's value, as those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kStandardValues = reverse_table(kStandard);
constexpr auto kUrlSafeValues = reverse_table(kUrlSafe);

// Quotes a visible character and gives others, a space included, as hex: a newline becomes 0x0A.
std::string shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", u);
    return buf;
}

Err<std::string> fail(std::string what) { return Err{"invalid base64: " + std::move(what)}; }

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
    const std::string_view digits = alphabet == Base64Alphabet::url_safe ? kUrlSafe : kStandard;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // Missing bytes count as zero bits: "M" gives "TQ" and "Ma" gives "TWE", before any padding.
    const std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    if (rest == 2) out += digits[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
    return out;
}

Result<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
    const auto& values = alphabet == Base64Alphabet::url_safe ? kUrlSafeValues : kStandardValues;

    // The padding: only at the very end, at most two characters.
    std::size_t body = text.size();
    while (body > 0 && text[body - 1] == '=') --body;
    const std::size_t pad = text.size() - body;
    for (std::size_t i = 0; i < body; ++i) {
        // '=' is in neither alphabet, so this test has to precede the lookup to get its own
        // message.
        if (text[i] == '=') return fail("padding in the middle at position " + std::to_string(i));
        if (values[static_cast<unsigned char>(text[i])] == kInvalid)
            return fail("character " + shown(text[i]) + " at position " + std::to_string(i) +
                        " is not in the alphabet");
    }
    if (pad > 0 && padding == Base64Padding::forbidden)
        return fail("padding at position " + std::to_string(body) + " where none is allowed");
    // One character carries six bits, too few for a byte.
    if (body % 4 == 1) return fail("length " + std::to_string(body) + " leaves a single character in the last group");
    // Padding must complete a group that is partly filled: "TWFu=" and "TQ===" both fail here.
    if (pad > 0 && (body % 4 == 0 || (body + pad) % 4 != 0))
        return fail("wrong padding: " + std::to_string(pad) + " '=' after " + std::to_string(body) + " characters");
    if (pad == 0 && body % 4 != 0 && padding == Base64Padding::required)
        return fail("length " + std::to_string(body) + " is not a multiple of 4 and the padding is missing");

    std::string out;
    out.reserve(body / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        acc = (acc << 6 | values[static_cast<unsigned char>(text[i])]) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already written remain in acc above the pending ones, and the mask cuts them
            // off.
            out += static_cast<char>(acc >> bits & 0xff);
        }
    }
    // Two or four bits are left over after a partial group. "TQ==" leaves zeros and passes; "TR=="
    // leaves 0001 and is refused, though it would otherwise decode to the same "M".
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail("non-zero unused bits in the last character at position " + std::to_string(body - 1));
    return out;
}

}  // namespace corvane::util
