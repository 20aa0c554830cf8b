/*
 * Turns source text into tokens one at a time: each call to next() skips blanks and comments,
 * looks at the first character, and hands over to a number, string, raw string, character or
 * template reader, or matches an identifier or punctuation itself. All of them share one byte
 * cursor and one line/column position, which move together through advance(). Problems in the text
 * never throw here; they come back as an Error token whose text is the message. Back-tick strings
 * are only cut into pieces, and the source inside `${...}` is handed on untokenized with its own
 * start position.
 */
#include "lexer.hpp"

#include <array>
#include <charconv>

namespace corvane::rhai {

namespace {

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 0x7F are never
// part of a name; outside strings and comments such a letter ends in the "Unknown character"
// error.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Slots left unfilled hold empty views. Every text starts with an empty view, so the loops in
// next() must skip them, or they would return an empty token without moving the cursor.
constexpr std::array<std::string_view, 23> kPunct3 = {"..=", "<<=", ">>=", "**=", "!in"};
constexpr std::array<std::string_view, 28> kPunct2 = {"?.", "?[", "??", "::", "=>", "==", "!=", "<=", ">=", "&&",
                                                      "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<",
                                                      ">>", "**", "..", "#{"};

}  // namespace

// The lexer does not call this while scanning: a keyword leaves next() as an ordinary Ident token.
// The match is exact and case-sensitive.
bool is_keyword(std::string_view s) {
    static constexpr std::array<std::string_view, 26> kw = {
        "true",  "false", "let",   "const", "if",     "else",   "switch",  "do",     "while",
        "until", "loop",  "for",   "in",    "continue", "break", "return", "throw",  "try",
        "catch", "fn",    "private", "import", "export", "as",  "this",    "global"};
    for (auto k : kw)
        if (k == s) return true;
    return false;
}

// Encodes one code point in the shortest UTF-8 form, e.g. 0x20AC becomes E2 82 AC. There is no
// range check here; escape() rejects surrogates and values above 0x10FFFF before calling.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Keeps a view, not a copy, so the source must outlive the lexer. Tokens own their text and may
// outlive both. A different `start` lets a piece of a larger text report positions in that larger
// text.
Lexer::Lexer(std::string_view src, Position start) : src_(src), pos_(start) {}

// Moves by bytes but counts columns by characters: UTF-8 continuation bytes (10xxxxxx) add
// nothing, so a two-byte letter is one column. Stops quietly at the end of the source, so callers
// may ask for more than is left.
void Lexer::advance(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < src_.size(); ++k) {
        char c = src_[i_++];
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++pos_.column;
        }
    }
}

Token Lexer::error(std::string msg, Position pos) {
    Token t;
    t.kind = Tok::Error;
    t.text = std::move(msg);
    t.pos = pos;
    return t;
}

// Returns true with the cursor on the first byte of a token or at the end, and false only for a
// block comment that is never closed.
bool Lexer::skip_space_and_comments(std::string& error) {
    for (;;) {
        char c = peek();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            advance();
        } else if (c == '/' && peek(1) == '/') {
            while (i_ < src_.size() && peek() != '\n') advance();
        } else if (c == '/' && peek(1) == '*') {
            advance(2);
            int depth = 1;
            while (depth > 0) {
                if (i_ >= src_.size()) {
                    error = "Unterminated comment";
                    return false;
                }
                if (peek() == '/' && peek(1) == '*') {
                    advance(2);
                    ++depth;
                } else if (peek() == '*' && peek(1) == '/') {
                    advance(2);
                    --depth;
                } else {
                    advance();
                }
            }
        } else if (c == '#' && peek(1) == '!' && i_ == 0) {
            while (i_ < src_.size() && peek() != '\n') advance();
        } else {
            return true;
        }
    }
}

Token Lexer::next() {
    std::string err;
    // Taken before skipping, so an unterminated comment is reported where the blanks and comments
    // began, while other tokens take their position after them.
    Position start = pos_;
    if (!skip_space_and_comments(err)) return error(err, start);
    Token t;
    t.pos = pos_;
    // The end is tested by index because peek() returns '\0' there, which a NUL byte in the source
    // would give too.
    if (i_ >= src_.size()) {
        t.kind = Tok::Eof;
        return t;
    }
    char c = peek();
    if (c >= '0' && c <= '9') return number();
    if (is_ident_start(c)) {
        std::size_t b = i_;
        while (is_ident_char(peek())) advance();
        t.kind = Tok::Ident;
        t.text = std::string(src_.substr(b, i_ - b));
        return t;
    }
    if (c == '"') return string_lit(t.pos);
    // `#"`, `##"` and `###` open a raw string; `#{` does not match and goes on to the punctuation
    // tables.
    if (c == '#' && (peek(1) == '"' || (peek(1) == '#' && (peek(2) == '"' || peek(2) == '#')))) return raw_string(t.pos);
    if (c == '\'') return char_lit(t.pos);
    if (c == '`') return template_lit(t.pos);
    t.kind = Tok::Punct;
    std::string_view rest = src_.substr(i_);
    // Longer operators are tried first; otherwise `..=` would split into `..` and `=`. For
    // `!inner` the loop is left, and `!` comes out alone from the single characters below.
    for (auto p : kPunct3)
        if (!p.empty() && rest.starts_with(p)) {
            // `!in` only when `in` is a whole word
            if (p == "!in" && is_ident_char(peek(3))) break;
            t.text = std::string(p);
            advance(p.size());
            return t;
        }
    for (auto p : kPunct2)
        if (!p.empty() && rest.starts_with(p)) {
            t.text = std::string(p);
            advance(p.size());
            return t;
        }
    static constexpr std::string_view singles = "+-*/%<>=!&|^()[]{},;:.#?@$~\\";
    if (singles.find(c) != std::string_view::npos) {
        t.text = std::string(1, c);
        advance();
        return t;
    }
    // Called only to move the cursor over the whole character, so the message shows a complete
    // UTF-8 sequence, or a single byte when it is malformed.
    char32_t ch = 0;
    std::size_t b = i_;
    read_utf8(ch);
    return error("Unknown character '" + std::string(src_.substr(b, i_ - b)) + "'", t.pos);
}

// Decodes the character at the cursor: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The cursor moves
// past the full sequence on success and by one byte on failure, so a bad byte cannot stall the
// caller; `c` is not meaningful after a failure.
bool Lexer::read_utf8(char32_t& c) {
    auto b = static_cast<unsigned char>(peek());
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i_ + n > src_.size()) {
        advance();
        return false;
    }
    c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(src_[i_ + k]);
        if ((cb & 0xC0) != 0x80) {
            advance();
            return false;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    advance(n);
    return true;
}

Token Lexer::number() {
    Token t;
    t.pos = pos_;
    std::size_t b = i_;
    int radix = 10;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
        radix = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
        advance(2);
        std::string digits;
        // Takes every letter and digit, not just those valid in the radix, so `0b12` fails as one
        // literal instead of splitting into `0b1` and `2`.
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') {
            if (peek() != '_') digits.push_back(peek());
            advance();
        }
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
            return error("Invalid number: " + std::string(src_.substr(b, i_ - b)), t.pos);
        // hexadecimal, octal and binary literals may use all 64 bits
        t.kind = Tok::Int;
        // Parsed unsigned and then reinterpreted, so 0xFFFFFFFFFFFFFFFF becomes -1.
        t.int_value = static_cast<std::int64_t>(v);
        return t;
    }
    std::string digits;
    bool is_float = false;
    auto take_digits = [&] {
        while ((peek() >= '0' && peek() <= '9') || peek() == '_') {
            if (peek() != '_') digits.push_back(peek());
            advance();
        }
    };
    take_digits();
    // The dot belongs to the number only when a digit follows. `1..5` therefore starts with the
    // integer 1 followed by `..`, and `1.name` leaves the dot as its own token.
    if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
        is_float = true;
        digits.push_back('.');
        advance();
        take_digits();
    }
    // An `e` counts as an exponent only with a digit after it or after its sign. In `1e` it stays
    // unread, and the identifier check below turns it into an error.
    if ((peek() == 'e' || peek() == 'E') &&
        ((peek(1) >= '0' && peek(1) <= '9') ||
         ((peek(1) == '-' || peek(1) == '+') && peek(2) >= '0' && peek(2) <= '9'))) {
        is_float = true;
        digits.push_back('e');
        advance();
        if (peek() == '-' || peek() == '+') {
            digits.push_back(peek());
            advance();
        }
        take_digits();
    }
    // A name may not touch a number: `12abc` is one invalid literal, not 12 followed by `abc`.
    if (is_ident_start(peek())) {
        while (is_ident_char(peek())) advance();
        return error("Invalid number: " + std::string(src_.substr(b, i_ - b)), t.pos);
    }
    if (is_float) {
        double d = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (ec != std::errc() && ec != std::errc::result_out_of_range)
            return error("Invalid number: " + std::string(src_.substr(b, i_ - b)), t.pos);
        t.kind = Tok::Float;
        t.float_value = d;
        return t;
    }
    // No sign is ever part of the digits, as `-` is a separate token, so the largest decimal
    // literal is 9223372036854775807.
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc()) return error("Integer literal is too large: " + std::string(src_.substr(b, i_ - b)), t.pos);
    t.kind = Tok::Int;
    t.int_value = v;
    return t;
}

// Expects the cursor on the backslash and appends the decoded character to `out` as UTF-8. On
// success the cursor is just past the escape; on failure `err` is set.
bool Lexer::escape(std::string& out, std::string& err) {
    // at the backslash
    advance();
    char c = peek();
    // Reads exactly `n` digits from the cursor; eight of them just fill the 32-bit `v`. The value
    // is a code point, not a raw byte, so `\xE9` appends the two bytes C3 A9.
    auto hex = [&](int n) -> bool {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            char h = peek();
            int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                                       : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) {
                err = "Invalid escape sequence";
                return false;
            }
            v = v * 16 + static_cast<std::uint32_t>(d);
            advance();
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            err = "Invalid escape sequence";
            return false;
        }
        append_utf8(out, v);
        return true;
    };
    switch (c) {
        case '\\': out.push_back('\\'); advance(); return true;
        case '"': out.push_back('"'); advance(); return true;
        case '\'': out.push_back('\''); advance(); return true;
        case 't': out.push_back('\t'); advance(); return true;
        case 'r': out.push_back('\r'); advance(); return true;
        case 'n': out.push_back('\n'); advance(); return true;
        case '0': out.push_back('\0'); advance(); return true;
        case 'x': advance(); return hex(2);
        case 'u': advance(); return hex(4);
        case 'U': advance(); return hex(8);
        default: err = "Invalid escape sequence"; return false;
    }
}

Token Lexer::string_lit(Position pos) {
    advance();  // opening quote
    Token t;
    t.kind = Tok::Str;
    t.pos = pos;
    for (;;) {
        if (i_ >= src_.size()) return error("Unterminated string", pos);
        char c = peek();
        if (c == '"') {
            // A doubled quote stands for one quote: `"a""b"` has the value a"b. This must be
            // tested before treating the quote as the end.
            if (peek(1) == '"') {
                t.text.push_back('"');
                advance(2);
                continue;
            }
            advance();
            return t;
        }
        if (c == '\\') {
            // Must come before escape(), which would refuse a line break after the backslash.
            if (peek(1) == '\n' || (peek(1) == '\r' && peek(2) == '\n')) {
                // line continuation: skip the break and the next line's indentation
                advance(peek(1) == '\n' ? 2 : 3);
                while (peek() == ' ' || peek() == '\t') advance();
                continue;
            }
            std::string err;
            if (!escape(t.text, err)) return error(err, pos);
            continue;
        }
        // A bare line break ends the literal in error; a string spans lines only through the
        // continuation above.
        if (c == '\n') return error("Unterminated string", pos);
        t.text.push_back(c);
        advance();
    }
}

// Backslashes and line breaks are kept as they stand. The closing quote needs as many `#` as the
// opening had, so in `#"a"b"#` the middle quote is text.
Token Lexer::raw_string(Position pos) {
    std::size_t hashes = 0;
    while (peek() == '#') {
        ++hashes;
        advance();
    }
    if (peek() != '"') return error("Invalid raw string", pos);
    advance();
    Token t;
    t.kind = Tok::Str;
    t.pos = pos;
    for (;;) {
        if (i_ >= src_.size()) return error("Unterminated string", pos);
        if (peek() == '"') {
            std::size_t k = 0;
            while (k < hashes && peek(1 + k) == '#') ++k;
            // With too few hashes only the quote is taken as text below; the hashes already looked
            // at are read again on the next turns.
            if (k == hashes) {
                advance(1 + hashes);
                return t;
            }
        }
        t.text.push_back(peek());
        advance();
    }
}

// Both branches leave the character in `s` as UTF-8, escaped or not, so one decoding step serves
// both. A second character, as in 'ab', fails the closing quote test.
Token Lexer::char_lit(Position pos) {
    advance();
    std::string s;
    if (peek() == '\\') {
        std::string err;
        if (!escape(s, err)) return error(err, pos);
    } else if (peek() == '\'' || i_ >= src_.size()) {
        return error("Invalid character literal", pos);
    } else {
        std::size_t b = i_;
        char32_t c;
        if (!read_utf8(c)) return error("Invalid character literal", pos);
        s = std::string(src_.substr(b, i_ - b));
    }
    if (peek() != '\'') return error("Invalid character literal", pos);
    advance();
    // decode s (one scalar)
    Lexer sub(s);
    char32_t c = 0;
    sub.read_utf8(c);
    if (sub.i_ != s.size()) return error("Invalid character literal", pos);
    Token t;
    t.kind = Tok::Char;
    t.char_value = c;
    t.pos = pos;
    return t;
}

// Produces alternating pieces: `a${x}b` gives text a, expression x, text b. Literal text is copied
// as is, with backslashes and line breaks kept.
Token Lexer::template_lit(Position pos) {
    advance();
    Token t;
    t.kind = Tok::Template;
    t.pos = pos;
    TemplatePart lit;
    for (;;) {
        if (i_ >= src_.size()) return error("Unterminated string", pos);
        char c = peek();
        if (c == '`') {
            advance();
            // Empty text is dropped next to an expression, but an empty template still gets one
            // empty part, so `parts` is never empty.
            if (!lit.text.empty() || t.parts.empty()) t.parts.push_back(std::move(lit));
            return t;
        }
        if (c == '$' && peek(1) == '{') {
            if (!lit.text.empty()) t.parts.push_back(std::move(lit));
            // The string was possibly moved from, so it is reset before collecting the text after
            // the expression.
            lit = {};
            advance(2);
            TemplatePart e;
            e.is_expr = true;
            e.pos = pos_;
            // Counts braces so that those of the expression itself do not end it: in `${#{a: 1}}`
            // the depth goes 1, 2, 1, 0.
            int depth = 1;
            std::size_t b = i_;
            while (true) {
                if (i_ >= src_.size()) return error("Unterminated string", pos);
                char d = peek();
                if (d == '{') ++depth;
                if (d == '}' && --depth == 0) break;
                if (d == '"' || d == '`') {
                    // skip nested string literals so braces inside them do not count
                    char q = d;
                    advance();
                    while (i_ < src_.size() && peek() != q) {
                        // In a double-quoted string an escaped quote is stepped over together with
                        // its backslash. The loop stops on the closing quote, which the advance()
                        // shared by all characters then passes.
                        if (peek() == '\\' && q == '"') advance();
                        advance();
                    }
                }
                advance();
            }
            e.text = std::string(src_.substr(b, i_ - b));
            advance();  // closing brace
            t.parts.push_back(std::move(e));
            continue;
        }
        lit.text.push_back(c);
        advance();
    }
}

}  // namespace corvane::rhai
