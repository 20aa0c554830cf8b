// A strict JSON text parser (RFC 8259) that builds a document tree with the
// position of every node. Error texts never quote the input, so a secret in a
// malformed body does not end up in a log.
#include <charconv>
#include <cmath>

#include "corvane/config/json_document.hpp"
#include "corvane/util/text_cursor.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::config {
namespace {

// A recursive-descent parser: run() reads one value, value() picks a reader by the first
// character, and array() and object() call value() again for their contents. A reader that
// succeeds leaves the cursor just behind what it took. The document owns the nodes; parents hold
// only pointers to them.
class JsonParser : private util::TextCursor {
public:
    JsonParser(std::string_view text, Document& doc) : TextCursor(text), doc_(doc) {}

    Result<void, ConfigError> run() {
        skip_ws();
        auto root = value(0);
        if (!root) return Err{std::move(root.error())};
        skip_ws();
        // A text holds exactly one value: "1 2" stops here, marked at column 2, the space read
        // last.
        if (pos_ < s_.size()) return fail("trailing characters");
        // The root is set only once the whole text has been accepted.
        doc_.set_root(*root);
        return {};
    }

private:
    using NodeResult = Result<const Node*, ConfigError>;

    // The mark is that of the last character consumed, which is why value(), literal(), array()
    // and object() step over an unexpected character before they call this. For "[1 x" the error
    // is thus marked at column 4, the "x" itself.
    Err<ConfigError> fail(std::string message) const {
        ConfigError e;
        e.message = std::move(message);
        e.mark = mark();
        return Err{std::move(e)};
    }

    // The position of the last character read, and of the next one.
    Mark mark() const { return {line_, column_}; }
    Mark next_mark() const { return {line_, column_ + 1}; }



    // These four are the only white space JSON knows; anything else, such as a no-break space, is
    // left for the next reader to refuse.
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    Node& make(NodeKind kind, Mark at) {
        Node& n = doc_.make();
        n.kind = kind;
        n.mark = at;
        return n;
    }

    NodeResult value(int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        // Taken before anything is consumed, so a node is marked at its first character, with
        // columns counted from 1.
        const Mark at = next_mark();
        switch (peek()) {
            case '{':
                return object(depth, at);
            case '[':
                return array(depth, at);
            case '"': {
                auto text = string();
                if (!text) return Err{std::move(text.error())};
                Node& n = make(NodeKind::String, at);
                n.text = std::move(*text);
                return &n;
            }
            case 't':
                return literal("true", at);
            case 'f':
                return literal("false", at);
            case 'n':
                return literal("null", at);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(at);
                advance();
                return fail("expected value");
        }
    }

    // Compares only as many characters as the word has: of "truex" it takes "true", and the "x" is
    // left for the caller to refuse.
    NodeResult literal(std::string_view word, Mark at) {
        for (char c : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (peek() != c) {
                advance();
                return fail("expected ident");
            }
            advance();
        }
        Node& n = make(word == "null" ? NodeKind::Null : NodeKind::Bool, at);
        n.boolean = word == "true";
        return &n;
    }

    // Checks the JSON grammar by hand first, since std::from_chars takes forms that JSON forbids,
    // such as "01" or "1.", and only then converts the text that was scanned.
    NodeResult number(Mark at) {
        const std::size_t start = pos_;
        bool is_float = false;
        if (peek() == '-') advance();
        if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
        // A leading zero must stand alone: "0.5" goes on to the fraction below, "01" fails.
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        if (!is_float) {
            const bool negative = text[0] == '-';
            const std::string_view digits = negative ? text.substr(1) : text;
            std::uint64_t magnitude = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            // Positive values fit up to 18446744073709551615. Negative ones fit down to
            // -9223372036854775808, whose magnitude is exactly 2^63; one step lower falls through
            // to the float.
            if (ec == std::errc() && p == digits.data() + digits.size() &&
                (!negative || magnitude <= (std::uint64_t{1} << 63))) {
                Node& n = make(NodeKind::Int, at);
                // Zero takes no sign, so "-0" is stored as plain 0; "-0.0" goes the float way and
                // keeps it.
                n.integer = {negative && magnitude != 0, magnitude};
                return &n;
            }
            // Too large for 64 bits: read as a float, as JSON readers do.
        }
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // A value beyond the range of a double, such as 1e400, is an error and does not become
        // infinity.
        if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d)) return fail("number out of range");
        Node& n = make(NodeKind::Float, at);
        n.number = d;
        return &n;
    }

    // Reads exactly four hex digits, with the cursor just behind the "u". "00e9" gives 0, 0, 14,
    // then 14 * 16 + 9 = 233; the result is at most 0xFFFF.
    Result<unsigned, ConfigError> hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else return fail("invalid escape");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    // Reads a value or an object key; the cursor must be on the opening quote and ends up behind
    // the closing one.
    Result<std::string, ConfigError> string() {
        advance();  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                advance();
                // Bytes are copied one at a time, so a character is complete only here, where the
                // whole text is checked once.
                if (!util::is_valid_utf8(out)) return fail("invalid UTF-8 in string");
                return out;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // non-ASCII text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out += c;
                advance();
                continue;
            }
            advance();
            if (at_end()) return fail("EOF while parsing a string");
            const char esc = peek();
            // Stepping over the escape letter before the switch puts hex4() on the first digit.
            advance();
            switch (esc) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return Err{std::move(hi.error())};
                    char32_t cp = *hi;
                    // A low surrogate is valid only as the second half of a pair, and append_utf8
                    // accepts only scalar values.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // The bounds test comes first because both following bytes are then read
                        // directly.
                        if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                            return fail("unexpected end of hex escape");
                        advance();
                        advance();
                        auto lo = hex4();
                        if (!lo) return Err{std::move(lo.error())};
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        // Each half gives ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    util::append_utf8(out, cp);
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
    }

    NodeResult array(int depth, Mark at) {
        // The root has depth 0 and each array or object adds one, so at most kMaxDepth containers
        // nest. This bounds the recursion of value() and with it the stack.
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        // `n` is used again after the items have made nodes of their own, so the document must
        // keep its nodes at fixed addresses; object() relies on the same.
        Node& n = make(NodeKind::Seq, at);
        skip_ws();
        // The empty list is settled before the loop, which demands a value after "[" and after
        // each comma; "[1,]" therefore fails with "expected value".
        if (!at_end() && peek() == ']') {
            advance();
            return &n;
        }
        for (;;) {
            skip_ws();
            auto item = value(depth + 1);
            if (!item) return item;
            n.items.push_back(*item);
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return &n;
            }
            advance();
            return fail("expected `,` or `]`");
        }
    }

    NodeResult object(int depth, Mark at) {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        advance();
        Node& n = make(NodeKind::Map, at);
        skip_ws();
        if (!at_end() && peek() == '}') {
            advance();
            return &n;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            // Also catches a comma before the closing brace: in {"a":1,} the "}" stands where a
            // key must begin.
            if (peek() != '"') {
                advance();
                return fail("key must be a string");
            }
            const Mark key_at = next_mark();
            auto key_text = string();
            if (!key_text) return Err{std::move(key_text.error())};
            // The key is a node with its own position, so that a later message can point at the
            // key and not only at its value.
            Node& key = make(NodeKind::String, key_at);
            key.text = std::move(*key_text);
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') {
                advance();
                return fail("expected `:`");
            }
            advance();
            skip_ws();
            auto val = value(depth + 1);
            if (!val) return val;
            // Entries keep the order of the text, and a repeated key is added again, not merged or
            // refused here.
            n.entries.emplace_back(&key, *val);
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return &n;
            }
            advance();
            return fail("expected `,` or `}`");
        }
    }

    // Borrowed: parse_json_text owns the document, which must outlive the parser.
    Document& doc_;
};

}  // namespace

Result<Document, ConfigError> parse_json_text(std::string_view text) {
    Document doc(Source::Json);
    JsonParser parser(text, doc);
    // On failure the half-built document goes out of scope here, and the caller gets only the
    // error.
    if (auto r = parser.run(); !r) return Err{std::move(r.error())};
    return doc;
}

}  // namespace corvane::config
