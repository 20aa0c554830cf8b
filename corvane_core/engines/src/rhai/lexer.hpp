#pragma once
// Splits Rhai source text into tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rhai/error.hpp"

namespace corvane::rhai {

enum class Tok : std::uint8_t { Int, Float, Str, Char, Ident, Punct, Template, Eof, Error };

// One piece of a back-tick string: literal text or the source of a `${...}`.
struct TemplatePart {
    bool is_expr = false;
    std::string text;
    Position pos;  // where the expression source starts
};

struct Token {
    Tok kind = Tok::Eof;
    std::string text;  // identifier, punctuation, string value, or error description
    std::int64_t int_value = 0;
    double float_value = 0;
    char32_t char_value = 0;
    std::vector<TemplatePart> parts;
    Position pos;
};

class Lexer {
public:
    explicit Lexer(std::string_view src, Position start = {1, 1});
    Token next();

private:
    char peek(std::size_t k = 0) const { return i_ + k < src_.size() ? src_[i_ + k] : '\0'; }
    void advance(std::size_t n = 1);
    bool skip_space_and_comments(std::string& error);
    Token number();
    Token string_lit(Position pos);
    Token raw_string(Position pos);
    Token char_lit(Position pos);
    Token template_lit(Position pos);
    Token error(std::string msg, Position pos);
    bool escape(std::string& out, std::string& error);
    bool read_utf8(char32_t& c);

    std::string_view src_;
    std::size_t i_ = 0;
    Position pos_;
};

void append_utf8(std::string& out, char32_t c);
bool is_keyword(std::string_view s);

}  // namespace corvane::rhai
