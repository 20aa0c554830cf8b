/*
 * Turns template source into a flat vector of tokens in one forward pass over its bytes. tokenize
 * trims a final newline and hands the rest to a Lexer, whose run loop alternates between plain
 * text up to the next opening tag and the inside of that tag. The lexing helpers take a byte
 * offset and return the offset after what they consumed, while line_, tokens_ and the storage
 * deque are shared state they update on the way. A request to strip white space after a tag
 * reaches the next text through strip_next. The first error ends the pass.
 */
#include "lexer.hpp"

#include <cstring>

#include "corvane/util/utf8.hpp"

namespace corvane::jinja::detail {

// With no default case, compilers that check enum coverage can point out an operator added to Op
// but not spelled here. Op::None gives an empty view.
std::string_view op_text(Op op) {
    switch (op) {
        case Op::None: return "";
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::FloorDiv: return "//";
        case Op::Mod: return "%";
        case Op::Pow: return "**";
        case Op::Tilde: return "~";
        case Op::Eq: return "==";
        case Op::Ne: return "!=";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::Assign: return "=";
        case Op::LParen: return "(";
        case Op::RParen: return ")";
        case Op::LBracket: return "[";
        case Op::RBracket: return "]";
        case Op::LBrace: return "{";
        case Op::RBrace: return "}";
        case Op::Comma: return ",";
        case Op::Dot: return ".";
        case Op::Colon: return ":";
        case Op::Pipe: return "|";
    }
    return "";
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view rstrip(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view lstrip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

std::uint32_t count_lines(std::string_view s) {
    std::uint32_t n = 0;
    for (char c : s)
        if (c == '\n') ++n;
    return n;
}

class Lexer {
public:
    Lexer(std::string_view src, std::deque<std::string>& storage) : src_(src), storage_(storage) {}

    // Each round handles one stretch of text and the tag after it. `a {{ x -}} b` gives Data "a ",
    // VarBegin, Name x, VarEnd, Data "b" and Eof; an empty source gives just Eof. Call it once per
    // Lexer, since it moves tokens_ out.
    Result<std::vector<Token>, Error> run() {
        tokens_.reserve(src_.size() / 4 + 8);
        std::size_t pos = 0;
        bool strip_next = false;
        while (pos < src_.size()) {
            // The result is src_.size() when no tag is left. Any other result has a byte after the
            // brace, so reading src_[tag + 1] below stays in range.
            const std::size_t tag = find_tag(pos);
            std::string_view data = src_.substr(pos, tag - pos);
            const std::uint32_t data_line = line_;
            // Counted before any stripping, because stripped newlines still belong to the source
            // and later tokens would otherwise report too small a line.
            line_ += count_lines(data);
            if (strip_next) data = lstrip(data);
            // Stripping reaches only as far as the next tag. In `{{ a -}}{# c #} b` the empty text
            // before the comment uses up the request, so the space before b stays.
            strip_next = false;
            if (tag == src_.size()) {
                push_data(data, data_line);
                break;
            }
            const char kind = src_[tag + 1];
            const bool strip_before = tag + 2 < src_.size() && src_[tag + 2] == '-';
            if (strip_before) data = rstrip(data);
            push_data(data, data_line);
            std::size_t p = tag + 2;
            // A sign right after the opening delimiter is white space control, not an operator, so
            // `{{-5}}` holds the integer 5. A '+' is skipped and strips nothing.
            if (tag + 2 < src_.size() && (src_[tag + 2] == '-' || src_[tag + 2] == '+')) ++p;
            if (kind == '#') {
                auto end = src_.find("#}", p);
                if (end == std::string_view::npos) return fail("missing end of comment tag");
                // The test end > p keeps one '-' from serving both sides: in `{#-#}` it was
                // already taken as the opening marker, so only the text before is stripped.
                strip_next = end > p && src_[end - 1] == '-';
                line_ += count_lines(src_.substr(tag, end + 2 - tag));
                pos = end + 2;
                continue;
            }
            if (kind == '%') {
                std::size_t after_raw = 0;
                bool raw_strip = false;
                // Raw must be recognised before BlockBegin is pushed, since a raw block leaves no
                // tag tokens and its body is not lexed. `{% raw x %}` does not match and goes on
                // as an ordinary block.
                if (match_word_tag(p, "raw", after_raw, raw_strip)) {
                    auto r = lex_raw(tag, after_raw, raw_strip, strip_next);
                    if (!r) return Err{std::move(r.error())};
                    pos = *r;
                    continue;
                }
            }
            push(kind == '{' ? Tok::VarBegin : Tok::BlockBegin);
            auto end = lex_expression(p, kind == '{', strip_next);
            if (!end) return Err{std::move(end.error())};
            pos = *end;
        }
        Token eof;
        eof.type = Tok::Eof;
        eof.line = line_;
        tokens_.push_back(eof);
        return std::move(tokens_);
    }

private:
    Err<Error> fail(std::string detail) {
        Error e = make_error(ErrorKind::Syntax, std::move(detail));
        e.line = line_;
        return Err{std::move(e)};
    }

    void push(Tok t) {
        Token tok;
        tok.type = t;
        tok.line = line_;
        tokens_.push_back(tok);
    }

    void push_data(std::string_view data, std::uint32_t line) {
        // Empty text is dropped, so tags can follow each other with no Data between them.
        // Neighbouring chunks are not merged: `a{# x #}b` gives two Data tokens.
        if (data.empty()) return;
        Token tok;
        tok.type = Tok::Data;
        tok.text = data;
        tok.line = line;
        tokens_.push_back(tok);
    }

    std::size_t find_tag(std::size_t pos) const {
        while (pos < src_.size()) {
            const void* hit = std::memchr(src_.data() + pos, '{', src_.size() - pos);
            if (!hit) return src_.size();
            const std::size_t at = static_cast<const char*>(hit) - src_.data();
            if (at + 1 < src_.size()) {
                const char c = src_[at + 1];
                if (c == '{' || c == '%' || c == '#') return at;
            }
            pos = at + 1;
        }
        return src_.size();
    }

    // After "{%" (and an optional -/+): white space, `word`, white space,
    // an optional "-", "%}". `after` is the position after "%}".
    bool match_word_tag(std::size_t p, std::string_view word, std::size_t& after, bool& strip_after) const {
        while (p < src_.size() && is_space(src_[p])) ++p;
        // substr throws if the offset lies beyond the end, so callers must pass p <= src_.size().
        // A remainder shorter than the word just compares unequal.
        if (src_.substr(p, word.size()) != word) return false;
        p += word.size();
        if (p < src_.size() && is_name_char(src_[p])) return false;
        while (p < src_.size() && is_space(src_[p])) ++p;
        strip_after = false;
        if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) {
            strip_after = src_[p] == '-';
            ++p;
        }
        if (src_.substr(p, 2) != "%}") return false;
        after = p + 2;
        return true;
    }

    // Tries each "{%" until one proves to be endraw and leaves everything before it as text, so
    // `{% raw %}{{ x }}{% endraw %}` becomes the single Data token `{{ x }}`. Raw blocks do not
    // nest: the first endraw ends the body.
    Result<std::size_t, Error> lex_raw(std::size_t tag, std::size_t body_start, bool strip_body_start,
                                       bool& strip_next) {
        std::size_t search = body_start;
        while (true) {
            auto at = src_.find("{%", search);
            if (at == std::string_view::npos) {
                line_ += count_lines(src_.substr(tag));
                return fail("missing endraw tag for a raw block");
            }
            std::size_t p = at + 2;
            const bool strip_body_end = p < src_.size() && src_[p] == '-';
            if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
            std::size_t after = 0;
            bool strip_after = false;
            if (match_word_tag(p, "endraw", after, strip_after)) {
                std::string_view body = src_.substr(body_start, at - body_start);
                const std::uint32_t body_line = line_ + count_lines(src_.substr(tag, body_start - tag));
                if (strip_body_start) body = lstrip(body);
                if (strip_body_end) body = rstrip(body);
                push_data(body, body_line);
                // line_ has stayed at the raw tag until now, so this one count covers the opening
                // tag, the body with its stripped newlines, and the endraw tag.
                line_ += count_lines(src_.substr(tag, after - tag));
                strip_next = strip_after;
                return after;
            }
            search = at + 2;
        }
    }

    // Emits the tokens of one tag through its closing delimiter and returns the offset after it.
    // strip_next is only ever set to true here, so it must come in as false.
    Result<std::size_t, Error> lex_expression(std::size_t p, bool var, bool& strip_next) {
        int balance = 0;
        while (true) {
            while (p < src_.size() && is_space(src_[p])) {
                if (src_[p] == '\n') ++line_;
                ++p;
            }
            if (p >= src_.size()) return fail(var ? "unexpected end of template, expected '}}'"
                                                  : "unexpected end of template, expected '%}'");
            const char c = src_[p];
            // A closing delimiter counts only outside brackets. In `{{ {'a': {}} }}` the first
            // `}}` arrives at balance 2 and closes the two braces; the second arrives at balance 0
            // and ends the tag.
            if (balance == 0) {
                const char close = var ? '}' : '%';
                // Has to come before the operator switch, or the '-' of `-}}` would be lexed as a
                // subtraction and the strip request lost.
                if (c == '-' && p + 2 < src_.size() && src_[p + 1] == close && src_[p + 2] == '}') {
                    push(var ? Tok::VarEnd : Tok::BlockEnd);
                    strip_next = true;
                    return p + 3;
                }
                if (!var && c == '+' && p + 2 < src_.size() && src_[p + 1] == '%' && src_[p + 2] == '}') {
                    push(Tok::BlockEnd);
                    return p + 3;
                }
                if (c == close && p + 1 < src_.size() && src_[p + 1] == '}') {
                    push(var ? Tok::VarEnd : Tok::BlockEnd);
                    return p + 2;
                }
            }
            if (is_name_start(c)) {
                std::size_t e = p + 1;
                while (e < src_.size() && is_name_char(src_[e])) ++e;
                Token t;
                t.type = Tok::Name;
                t.text = src_.substr(p, e - p);
                t.line = line_;
                tokens_.push_back(t);
                p = e;
                continue;
            }
            if (is_digit(c)) {
                auto r = lex_number(p);
                if (!r) return Err{std::move(r.error())};
                p = *r;
                continue;
            }
            if (c == '\'' || c == '"') {
                auto r = lex_string(p);
                if (!r) return Err{std::move(r.error())};
                p = *r;
                continue;
            }
            Op op = Op::None;
            std::size_t len = 1;
            const char n = p + 1 < src_.size() ? src_[p + 1] : '\0';
            switch (c) {
                case '+': op = Op::Add; break;
                case '-': op = Op::Sub; break;
                case '*': op = n == '*' ? (len = 2, Op::Pow) : Op::Mul; break;
                case '/': op = n == '/' ? (len = 2, Op::FloorDiv) : Op::Div; break;
                case '%': op = Op::Mod; break;
                case '~': op = Op::Tilde; break;
                case '=': op = n == '=' ? (len = 2, Op::Eq) : Op::Assign; break;
                case '!':
                    if (n == '=') op = Op::Ne, len = 2;
                    break;
                case '<': op = n == '=' ? (len = 2, Op::Le) : Op::Lt; break;
                case '>': op = n == '=' ? (len = 2, Op::Ge) : Op::Gt; break;
                case '(': op = Op::LParen; ++balance; break;
                case '[': op = Op::LBracket; ++balance; break;
                case '{': op = Op::LBrace; ++balance; break;
                case ')':
                case ']':
                case '}':
                    // One counter serves all three bracket kinds. It cannot go below zero, because
                    // a closer at balance 0 that did not end the tag is refused here.
                    if (balance == 0) return fail(std::string("unexpected '") + c + "'");
                    --balance;
                    op = c == ')' ? Op::RParen : c == ']' ? Op::RBracket : Op::RBrace;
                    break;
                case ',': op = Op::Comma; break;
                case '.': op = Op::Dot; break;
                case ':': op = Op::Colon; break;
                case '|': op = Op::Pipe; break;
                default: break;
            }
            if (op == Op::None) {
                char32_t cp = static_cast<unsigned char>(c);
                return fail("unexpected character '" + std::string(1, c) + "'" +
                            (cp >= 0x80 ? std::string(" (non-ASCII)") : std::string()));
            }
            Token t;
            t.type = Tok::Op;
            t.op = op;
            t.line = line_;
            t.text = src_.substr(p, len);
            tokens_.push_back(t);
            p += len;
        }
    }

    // Scans digits, then a fraction and an exponent, each taken only if a digit really follows. So
    // `1.x` gives Integer 1 and leaves the dot to the operator switch, and `2e` gives Integer 2
    // and then the name e. A leading sign is a separate operator token.
    Result<std::size_t, Error> lex_number(std::size_t p) {
        std::size_t e = p;
        std::string digits;
        auto take_digits = [&]() {
            // An underscore is skipped only when a digit comes next: `1_000` collects "1000",
            // while `1_` stops after the 1.
            while (e < src_.size() && (is_digit(src_[e]) || (src_[e] == '_' && e + 1 < src_.size() &&
                                                             is_digit(src_[e + 1]) && e > p))) {
                if (src_[e] != '_') digits += src_[e];
                ++e;
            }
        };
        take_digits();
        bool is_float = false;
        if (e + 1 < src_.size() && src_[e] == '.' && is_digit(src_[e + 1])) {
            is_float = true;
            digits += '.';
            ++e;
            take_digits();
        }
        if (e < src_.size() && (src_[e] == 'e' || src_[e] == 'E')) {
            std::size_t q = e + 1;
            if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
            if (q < src_.size() && is_digit(src_[q])) {
                is_float = true;
                digits += 'e';
                digits.append(src_.substr(e + 1, q - e - 1));
                e = q;
                take_digits();
            }
        }
        Token t;
        t.line = line_;
        t.text = src_.substr(p, e - p);
        if (is_float) {
            t.type = Tok::Float;
            t.fval = std::strtod(digits.c_str(), nullptr);
        } else {
            t.type = Tok::Integer;
            constexpr Int kMax = static_cast<Int>((~static_cast<unsigned __int128>(0)) >> 1);
            Int v = 0;
            for (char d : digits) {
                // Tested before multiplying, because signed overflow is undefined. With a limit of
                // 127 and v = 12, the digit 7 gives (127 - 7) / 10 = 12 and passes, while 8 gives
                // 11 and is refused.
                if (v > (kMax - (d - '0')) / 10) return fail("integer literal too large");
                v = v * 10 + (d - '0');
            }
            t.ival = v;
        }
        tokens_.push_back(t);
        return e;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Finds the closing quote first and decodes only if a backslash was seen; otherwise the token
    // views the source directly. Literals may span lines, and the token carries the line of the
    // opening quote.
    Result<std::size_t, Error> lex_string(std::size_t p) {
        const char quote = src_[p];
        const std::uint32_t start_line = line_;
        std::size_t e = p + 1;
        bool escapes = false;
        while (e < src_.size() && src_[e] != quote) {
            if (src_[e] == '\\') {
                escapes = true;
                // Steps over the escaped character so that `\'` does not end the literal. A
                // backslash as the last byte of the source moves e beyond src_.size(), which is
                // why the check after the loop uses >=.
                ++e;
            }
            if (e < src_.size() && src_[e] == '\n') ++line_;
            ++e;
        }
        if (e >= src_.size()) {
            line_ = start_line;
            return fail("unterminated string literal");
        }
        std::string_view body = src_.substr(p + 1, e - p - 1);
        Token t;
        t.type = Tok::String;
        t.line = start_line;
        if (!escapes) {
            t.text = body;
        } else {
            std::string out;
            out.reserve(body.size());
            for (std::size_t i = 0; i < body.size(); ++i) {
                if (body[i] != '\\' || i + 1 >= body.size()) {
                    out += body[i];
                    continue;
                }
                const char c = body[++i];
                switch (c) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'v': out += '\v'; break;
                    case 'a': out += '\a'; break;
                    case '\\': out += '\\'; break;
                    case '\'': out += '\''; break;
                    case '"': out += '"'; break;
                    case '\n': break;  // line continuation
                    case 'x':
                    case 'u':
                    case 'U': {
                        const std::size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                        char32_t cp = 0;
                        bool ok = i + n < body.size();
                        for (std::size_t k = 1; ok && k <= n; ++k) {
                            const int h = i + k < body.size() ? hex_value(body[i + k]) : -1;
                            if (h < 0) ok = false;
                            else cp = cp * 16 + static_cast<char32_t>(h);
                        }
                        if (!ok) return fail(std::string("bad \\") + c + " escape in string literal");
                        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                        util::append_utf8(out, cp);
                        i += n;
                        break;
                    }
                    default:
                        if (c >= '0' && c <= '7') {
                            // Reads up to three octal digits: `\101` gives (1 * 8 + 0) * 8 + 1 =
                            // 65, 'A'. Afterwards i rests on the last digit, and the loop's ++i
                            // moves past it.
                            char32_t cp = static_cast<char32_t>(c - '0');
                            std::size_t k = 1;
                            while (k < 3 && i + k < body.size() && body[i + k] >= '0' && body[i + k] <= '7') {
                                cp = cp * 8 + static_cast<char32_t>(body[i + k] - '0');
                                ++k;
                            }
                            i += k - 1;
                            util::append_utf8(out, cp);
                        } else {
                            // An unknown escape keeps its backslash, so `\d` stays two characters.
                            out += '\\';
                            out += c;
                        }
                }
            }
            storage_.push_back(std::move(out));
            // The view must come from the stored string, as out dies with this block. push_back on
            // a deque leaves earlier elements in place, so older tokens keep valid views; a vector
            // could relocate its strings and break views into short ones.
            t.text = storage_.back();
        }
        tokens_.push_back(t);
        return e + 1;
    }

    std::string_view src_;
    std::deque<std::string>& storage_;
    std::vector<Token> tokens_;
    // The one-based line that fail and push stamp on errors and tokens, so it must be brought up
    // to date before either is called.
    std::uint32_t line_ = 1;
};

}  // namespace

Result<std::vector<Token>, Error> tokenize(std::string_view source, std::deque<std::string>& storage) {
    // One trailing newline of the source is dropped.
    if (!source.empty() && source.back() == '\n') {
        source.remove_suffix(1);
        if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
    } else if (!source.empty() && source.back() == '\r') {
        source.remove_suffix(1);
    }
    return Lexer(source, storage).run();
}

}  // namespace corvane::jinja::detail
