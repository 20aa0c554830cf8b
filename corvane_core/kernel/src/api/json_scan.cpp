/*
 * Walks JSON text once from left to right, checking syntax, nesting depth, number range and string
 * encoding, and stops at the first fault with its line and column. document() drives the walk with
 * a stack of open brackets, while key(), scalar() and the functions they call consume their part
 * through the shared cursor. On the way, open() and close() record the byte ranges of containers
 * at the blanking level. Only when the whole text has passed does blanked() build the result from
 * those ranges.
 */
#include "json_scan.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "corvane/util/text_cursor.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::api::detail {
namespace {

class Scanner : private util::TextCursor {
public:
    Scanner(std::string_view text, const ScanOptions& options) : TextCursor(text), opt_(options) {}

    // Blanking waits for a complete walk, since only then has each recorded container met its
    // closing bracket. A Scanner serves one run: the cursor stands at the end afterwards.
    Result<std::string, ScanError> run() {
        if (auto st = document(); !st) return Err{std::move(st.error())};
        return blanked();
    }

private:
    using Status = Result<void, ScanError>;

    Err<ScanError> fail(std::string message) const { return Err{ScanError{std::move(message), {line_, column_}}}; }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // Two loops take the place of recursion: the outer one reads a value or opens a container, the
    // inner one handles what may follow a finished value. The depth of the text therefore costs
    // one char of heap per level and no call stack.
    Status document() {
        // Each entry is an open container: '{' or '['.
        std::vector<char> stack;
        for (;;) {
            // A value is expected here.
            skip_ws();
            if (at_end()) return fail("EOF while parsing a value");
            const char c = peek();
            if (c == '{' || c == '[') {
                if (auto st = open(stack, c); !st) return st;
                skip_ws();
                const char close_char = c == '{' ? '}' : ']';
                if (!at_end() && peek() == close_char) {
                    advance();
                    close(stack);
                } else {
                    // A filled object has its first key read here, so the outer loop can expect a
                    // value in objects and lists alike.
                    if (c == '{')
                        if (auto st = key(); !st) return st;
                    continue;
                }
            } else if (auto st = scalar(); !st) {
                return st;
            }
            // After a complete value: close containers or move to the next member.
            for (;;) {
                skip_ws();
                // The outermost value is finished, so only white space may follow: "1 2" fails at
                // this point.
                if (stack.empty()) {
                    if (!at_end()) return fail("trailing characters");
                    return {};
                }
                const bool object = stack.back() == '{';
                if (at_end()) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
                const char d = peek();
                advance();
                // After a comma a further member is required. In "[1,]" the outer loop meets the
                // bracket and reports an expected value; in an object, key() refuses the closing
                // brace.
                if (d == ',') {
                    if (object)
                        if (auto st = key(); !st) return st;
                    break;
                }
                if (d == (object ? '}' : ']')) {
                    close(stack);
                    continue;
                }
                return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
        }
    }

    // The level counts the container being opened. With max_depth 2, the third bracket of "[[["
    // finds two on the stack, gets level 3 and is refused.
    Status open(std::vector<char>& stack, char c) {
        const int level = static_cast<int>(stack.size()) + 1;
        if (opt_.max_depth > 0 && level > opt_.max_depth) {
            advance();
            return fail("recursion limit exceeded");
        }
        // Must run before advance(), so that the span starts on the bracket itself.
        if (opt_.blank_depth > 0 && level == opt_.blank_depth) blank_start_ = pos_;
        advance();
        stack.push_back(c);
        return {};
    }

    // Callers advance past the closing bracket first, so pos_ is the exclusive end of the span.
    // After the pop, a stack of 63 means that a container of level 64 was closed. Deeper ones fail
    // the comparison and stay inside the span around them.
    void close(std::vector<char>& stack) {
        stack.pop_back();
        if (opt_.blank_depth > 0 && static_cast<int>(stack.size()) + 1 == opt_.blank_depth)
            spans_.emplace_back(blank_start_, pos_);
    }

    // A member name and its colon; the value follows.
    Status key() {
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != '"') {
            advance();
            return fail("key must be a string");
        }
        if (auto st = string(); !st) return st;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() != ':') {
            advance();
            return fail("expected `:`");
        }
        advance();
        return {};
    }

    Status scalar() {
        switch (peek()) {
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                // The cursor moves on before failing, so the reported position lies behind the
                // offending character.
                advance();
                return fail("expected value");
        }
    }

    // Compares only the letters of the word. In "truex" the x is left for document(), which
    // refuses it as neither a comma nor a closing bracket, or as trailing text.
    Status literal(std::string_view word) {
        for (char c : word) {
            if (at_end()) return fail("EOF while parsing a value");
            const bool same = peek() == c;
            advance();
            if (!same) return fail("expected ident");
        }
        return {};
    }

    // At least one digit is required, which refuses "-", "1." and "1e".
    Status digits() {
        if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        return {};
    }

    Status number() {
        const std::size_t start = pos_;
        bool integer = true;
        if (peek() == '-') advance();
        // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" does not.
        if (!at_end() && peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (auto st = digits(); !st) {
            return st;
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            advance();
            if (auto st = digits(); !st) return st;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (auto st = digits(); !st) return st;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        if (integer) {
            const bool negative = text[0] == '-';
            // The sign is split off because from_chars reads no minus into an unsigned type. A
            // negative magnitude may reach 2^63, so -9223372036854775808 still counts as a 64-bit
            // integer.
            const std::string_view mag = negative ? text.substr(1) : text;
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), v);
            if (ec == std::errc() && p == mag.data() + mag.size() && (!negative || v <= (std::uint64_t{1} << 63)))
                return {};
        }
        // Fractions, exponents and integers too large for 64 bits must fit a finite double.
        // 18446744073709551616 (2^64) passes this way, while 1e400 is out of range.
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d)) return fail("number out of range");
        return {};
    }

    Result<unsigned, ScanError> hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            unsigned d = 0;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else return fail("invalid escape");
            // Each digit shifts the earlier ones up by four bits: "00e9" runs through 0, 0, 14 and
            // ends at 14 * 16 + 9 = 233.
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    Status string() {
        advance();  // opening quote
        const std::size_t start = pos_;
        for (;;) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                // The raw bytes between the quotes are checked in one go. Escapes are plain ASCII
                // there, so they cannot disturb the check.
                const bool valid = util::is_valid_utf8(s_.substr(start, pos_ - start));
                advance();
                if (!valid) return fail("invalid UTF-8 in string");
                return {};
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            advance();
            // The character after a backslash is consumed below, so an escaped quote does not end
            // the string.
            if (c != '\\') continue;
            if (at_end()) return fail("EOF while parsing a string");
            const char esc = peek();
            advance();
            switch (esc) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return Err{std::move(hi.error())};
                    if (*hi >= 0xDC00 && *hi <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                    if (*hi >= 0xD800 && *hi <= 0xDBFF) {
                        // Both positions are tested against the end before they are read, since
                        // the text may stop right after the first four digits.
                        if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                            return fail("unexpected end of hex escape");
                        advance();
                        advance();
                        auto lo = hex4();
                        if (!lo) return Err{std::move(lo.error())};
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    }
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
    }

    // The text with every recorded span replaced: "0", then one blank per
    // further character, line breaks kept.
    std::string blanked() const {
        if (spans_.empty()) return std::string(s_);
        std::string out;
        out.reserve(s_.size());
        std::size_t at = 0;
        // Spans lie in ascending order and do not overlap: they are recorded as containers of one
        // single level close. Copying the text between them is therefore enough.
        for (const auto& [from, to] : spans_) {
            out.append(s_.substr(at, from - at));
            // The span opens with a bracket, never a line break: "0" takes its place.
            out.push_back('0');
            for (std::size_t i = from + 1; i < to; ++i) {
                const auto b = static_cast<unsigned char>(s_[i]);
                // Continuation bytes of UTF-8 add no blank, since columns count characters. A span
                // ["é"] has six bytes but five characters and becomes "0" and four blanks.
                if ((b & 0xC0) == 0x80) continue;
                out.push_back(b == '\n' ? '\n' : ' ');
            }
            at = to;
        }
        out.append(s_.substr(at));
        return out;
    }

    ScanOptions opt_;
    // One value is enough, as at most one container of the blanking level is open at a time.
    std::size_t blank_start_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

}  // namespace

Result<std::string, ScanError> scan_json(std::string_view text, const ScanOptions& options) {
    return Scanner(text, options).run();
}

}  // namespace corvane::api::detail
