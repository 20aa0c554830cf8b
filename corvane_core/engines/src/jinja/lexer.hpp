#pragma once
// Splits template source into tokens: text, tag delimiters and the tokens
// of the expressions inside tags. Comments and whitespace control are
// handled here; `{% raw %}` blocks come out as text.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/error.hpp"
#include "corvane/jinja/value.hpp"
#include "corvane/util/result.hpp"

namespace corvane::jinja::detail {

enum class Tok : std::uint8_t { Data, VarBegin, VarEnd, BlockBegin, BlockEnd, Name, String, Integer, Float, Op, Eof };

enum class Op : std::uint8_t {
    None,
    Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Tilde,
    Eq, Ne, Lt, Le, Gt, Ge,
    Assign, LParen, RParen, LBracket, RBracket, LBrace, RBrace,
    Comma, Dot, Colon, Pipe,
};

struct Token {
    Tok type = Tok::Eof;
    Op op = Op::None;
    std::uint32_t line = 1;
    std::string_view text;  // names, texts, data; views into the source or into `storage`
    Int ival = 0;
    double fval = 0;
};

// `storage` receives decoded string literals; the views in the tokens point
// into it or into `source`, so both must outlive the tokens.
Result<std::vector<Token>, Error> tokenize(std::string_view source, std::deque<std::string>& storage);

std::string_view op_text(Op op);

}  // namespace corvane::jinja::detail
