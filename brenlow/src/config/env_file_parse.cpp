/*
 * Parses the text of a .env file into key and value pairs, in one pass over the characters. The
 * text is normalised, then Parser::run reads statement after statement, skipping blank lines and
 * comments; a statement reads the key and leaves quoting, escapes and substitutions to the value
 * functions. Parsing stops at the first error, and what was read before it is returned along with
 * the error. A failure travels up as an optional message, where empty means success.
 */
#include <map>

#include "brenlow/config/env_file.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.'; }

// The text with a leading byte-order mark removed and every CR before an LF dropped.
std::string normalise(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF goes; a lone CR stays, and is white space between
        // statements but part of an unquoted value.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// Holds env_ by reference, so the lookup must outlive the parser. peek() and get() do no bounds
// check: the caller has to know that a character is left, mostly by testing at_end() first.
class Parser {
public:
    Parser(std::string text, const EnvFileLookup& env) : text_(std::move(text)), env_(env) {}

    Parsed run() {
        Parsed parsed;
        for (;;) {
            skip_spaces();
            if (at_end()) break;
            if (peek() == '\n') {
                get();
                continue;
            }
            if (peek() == '#') {
                skip_line();
                continue;
            }
            // Taken before the statement is read, so an error in a quoted value that runs over
            // several lines is reported at the line where the key stands.
            const std::size_t line = line_;
            Assignment a;
            if (auto reason = statement(a)) {
                parsed.error = ParseError{line, std::move(*reason)};
                break;
            }
            // A second assignment to the same key is still returned but does not change what later
            // substitutions see: after A=1 and A=2, B=$A gives 1 when the environment has no A.
            first_.try_emplace(a.key, a.value);
            parsed.assignments.push_back(std::move(a));
        }
        return parsed;
    }

private:
    using Failure = std::optional<std::string>;

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    char get() {
        const char c = text_[pos_++];
        if (c == '\n') ++line_;
        return c;
    }
    void skip_spaces() {
        while (!at_end() && is_space(peek())) get();
    }
    void skip_line() {
        while (!at_end() && get() != '\n') {
        }
    }

    // "export" and the white space after it, unless "export" is the key itself.
    void skip_export_prefix() {
        // `export A=1` moves on to A, while `export=1` and `export = 1` leave the position alone,
        // so export is read as the key.
        constexpr std::string_view kExport = "export";
        if (std::string_view(text_).substr(pos_, kExport.size()) != kExport) return;
        std::size_t p = pos_ + kExport.size();
        if (p >= text_.size() || (text_[p] != ' ' && text_[p] != '\t')) return;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
        if (p < text_.size() && text_[p] == '=') return;
        pos_ = p;
    }

    Failure statement(Assignment& a) {
        skip_export_prefix();
        if (at_end() || !(is_ascii_letter(peek()) || peek() == '_'))
            return std::string("a key must start with an ASCII letter or \"_\"");
        while (!at_end() && is_key_char(peek())) a.key.push_back(get());
        while (!at_end() && (peek() == ' ' || peek() == '\t')) get();
        if (at_end() || peek() != '=') return std::string("\"=\" expected after the key");
        get();
        while (!at_end() && (peek() == ' ' || peek() == '\t')) get();
        // A # straight after the = or its blanks starts a comment and the value is empty. Further
        // on, an unquoted # starts one only after a blank, so A=x#y keeps x#y.
        if (!at_end() && peek() == '#') {
            skip_line();
            return std::nullopt;
        }
        if (auto failure = value(a.value)) return failure;
        // Checked on the finished value, because a substitution can bring in bytes that were not
        // in the file.
        if (!corvane::util::is_valid_utf8(a.value)) return std::string("the value is not valid UTF-8");
        return std::nullopt;
    }

    Failure value(std::string& out) {
        // A closing quote returns to the unquoted mode instead of ending the value, so a"b c"'d'
        // gives ab cd. Inside either kind of quote a line feed is an ordinary character.
        enum class Mode { Unquoted, Single, Double } mode = Mode::Unquoted;
        for (;;) {
            if (at_end()) {
                if (mode != Mode::Unquoted) return std::string("a quote is not closed");
                return std::nullopt;
            }
            const char c = peek();
            // Single quotes keep everything up to the next one literally, including backslashes
            // and dollar signs.
            if (mode == Mode::Single) {
                get();
                if (c == '\'') mode = Mode::Unquoted;
                else out.push_back(c);
                continue;
            }
            if (mode == Mode::Double) {
                if (c == '"') {
                    get();
                    mode = Mode::Unquoted;
                } else if (auto failure = special_or_plain(out)) {
                    return failure;
                }
                continue;
            }
            switch (c) {
                case '\n': get(); return std::nullopt;
                case ' ':
                case '\t': return after_value();
                case '\'': get(); mode = Mode::Single; break;
                case '"': get(); mode = Mode::Double; break;
                default:
                    if (auto failure = special_or_plain(out)) return failure;
            }
        }
    }

    // After the blank that ends an unquoted value: only white space and a comment.
    Failure after_value() {
        skip_spaces();
        if (at_end()) return std::nullopt;
        if (peek() == '#' || peek() == '\n') {
            skip_line();
            return std::nullopt;
        }
        return std::string("unexpected text after the value");
    }

    // A backslash escape, a substitution or one plain character.
    Failure special_or_plain(std::string& out) {
        const char c = get();
        if (c == '\\') return escape(out);
        if (c == '$') return substitution(out);
        out.push_back(c);
        return std::nullopt;
    }

    Failure escape(std::string& out) {
        if (at_end()) return std::string("a backslash ends the file");
        const char c = get();
        switch (c) {
            case '\\':
            case '\'':
            case '"':
            case '$':
            case ' ': out.push_back(c); return std::nullopt;
            case 'n': out.push_back('\n'); return std::nullopt;
            default: return std::string("unknown backslash escape");
        }
    }

    Failure substitution(std::string& out) {
        if (!at_end() && peek() == '{') {
            get();
            const auto close = text_.find('}', pos_);
            if (close == std::string::npos) return std::string("\"${\" without a closing \"}\"");
            std::string name;
            while (pos_ < close) name.push_back(get());
            get();
            out += lookup(name);
            return std::nullopt;
        }
        // Without braces the name ends at the first character that is not an ASCII letter or
        // digit, and an underscore is neither: $A_B looks up A and then adds _B, while ${A_B}
        // looks up A_B.
        std::string name;
        while (!at_end() && (is_ascii_letter(peek()) || is_ascii_digit(peek()))) name.push_back(get());
        if (!name.empty()) out += lookup(name);  // a lone "$" disappears
        return std::nullopt;
    }

    std::string lookup(const std::string& name) const {
        // The environment comes before the file, in line with apply(), which does not overwrite. A
        // name found in neither gives an empty string, not an error.
        if (auto v = env_(name)) return *v;
        if (auto it = first_.find(name); it != first_.end()) return it->second;
        return {};
    }

    std::string text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    const EnvFileLookup& env_;
    std::map<std::string, std::string, std::less<>> first_;  // the first value each key got in this file
};

}  // namespace

Parsed parse(std::string_view text, const EnvFileLookup& env) { return Parser(normalise(text), env).run(); }

}  // namespace brenlow::config
