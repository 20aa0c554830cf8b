#pragma once
// Base64 (RFC 4648): the standard alphabet ("+/") and the URL- and
// file-name-safe one ("-_"), with or without "=" padding.
//
// Decoding is strict. It refuses, with a text naming the problem:
//  * a character outside the chosen alphabet (its position is given; white
//    space and line breaks count as such characters: strip them first);
//  * a length no whole number of bytes can have (one character left over in
//    the last group; with required padding, a length that is not a multiple
//    of four);
//  * "=" anywhere but at the end, more than two of them, or where the chosen
//    padding rule forbids it or needs it;
//  * non-zero bits in the unused low end of the last character, so that every
//    byte sequence has exactly one accepted encoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::util {

enum class Base64Alphabet : std::uint8_t {
    standard,  // A-Z a-z 0-9 + /
    url_safe,  // A-Z a-z 0-9 - _
};

// What the decoder accepts at the end of the text.
enum class Base64Padding : std::uint8_t {
    required,   // groups of four characters, "=" filling the last one
    forbidden,  // no "=" at all
    optional,   // either form
};

// Encodes arbitrary bytes. `pad` adds "=" to make the length a multiple of four.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard, bool pad = true);

// Decodes `text` into the bytes it encodes.
Result<std::string, std::string> base64_decode(std::string_view text,
                                               Base64Alphabet alphabet = Base64Alphabet::standard,
                                               Base64Padding padding = Base64Padding::required);

}  // namespace corvane::util
