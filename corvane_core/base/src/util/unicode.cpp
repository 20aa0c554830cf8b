/*
 * Decodes UTF-8 one code point at a time and answers case, class and column-width questions with
 * ICU's Unicode data. decode_utf8_at is the base of utf8_length and display_width: it yields
 * U+FFFD and a length of 1 for malformed input, so their loops move forward on every step. Case
 * conversion takes a plain loop for pure ASCII and hands other text to ICU whole, since a mapping
 * can change the length. Several of the character tests also settle ASCII before they look up a
 * property.
 */
#include "corvane/util/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace corvane::util {

// Needs i < s.size(), as the first byte is read unchecked. For E2 82 AC the lead gives 0x2, then
// 0x82, then 0x20AC, and the result is 3.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        out = b;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else {
        out = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end costs one byte, and what follows is decoded afresh: a final E2
    // 82 counts as two U+FFFD, not one.
    if (i + len > s.size()) {
        out = 0xFFFD;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            out = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. It rejects overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 that two bytes must reach.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out = 0xFFFD;
        return 1;
    }
    out = cp;
    return len;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += decode_utf8_at(text, i, c);
        ++n;
    }
    return n;
}

namespace {

bool all_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    if (all_ascii(text)) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    // The size is only a capacity hint; the sink appends to out, which may end up longer or
    // shorter than the input.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    // After a failure out may be incomplete, so the text is returned unchanged instead.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string unicode_upper(std::string_view text) {
    std::string out;
    if (all_ascii(text)) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    // Upper case can grow: one ß becomes the two letters SS, which a character-by-character
    // replacement in place could not hold.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

// One code point in, one out: U+01C6 (dž) gives U+01C5 (Dž), which differs from its upper case
// U+01C4.
char32_t unicode_title_char(char32_t c) { return static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))); }

bool is_unicode_alpha(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_unicode_alnum(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto t = u_charType(static_cast<UChar32>(c));
    // Letter numbers and other numbers count too, so ² is alphanumeric here although
    // is_unicode_digit refuses it.
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_unicode_mark(char32_t c) {
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

bool is_unicode_connector(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONNECTOR_PUNCTUATION; }

bool is_unicode_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_unicode_space(char32_t c) {
    // 0x1C to 0x1F are accepted here although Unicode's White_Space property leaves them out.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_unicode_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool is_unicode_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_unicode_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += decode_utf8_at(text, i, c);
        const auto cp = static_cast<UChar32>(c);
        const auto category = u_charType(cp);
        // These take no column, so e followed by U+0301 is 1 wide. Controls, tab and newline among
        // them, also add 0.
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
            category == U_CONTROL_CHAR)
            continue;
        // Wide and fullwidth characters fill two columns: "a中" gives 1 + 2 = 3. A malformed byte
        // arrives as U+FFFD and adds 1.
        const auto eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
        width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
    }
    return width;
}

}  // namespace corvane::util
