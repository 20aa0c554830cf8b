#pragma once
// Recursive-descent parser from tokens to a Program. Every recursive path
// passes a depth guard, so hostile nesting ends in an error, never in a
// stack overflow.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ast.hpp"
#include "lexer.hpp"

namespace corvane::jinja::detail {

class Parser {
public:
    Parser(Program& program, const std::vector<Token>& tokens) : p_(program), toks_(tokens) {}

    // Parses the whole template into program.root.
    Result<void, Error> run();

private:
    friend struct DepthGuard;

    // --- tokens
    const Token& cur() const { return toks_[pos_]; }
    const Token& look(std::size_t k) const {
        return pos_ + k < toks_.size() ? toks_[pos_ + k] : toks_.back();
    }
    void advance() {
        if (pos_ + 1 < toks_.size()) ++pos_;
    }
    bool at_op(Op op) const { return cur().type == Tok::Op && cur().op == op; }
    bool at_name(std::string_view n) const { return cur().type == Tok::Name && cur().text == n; }
    bool skip_op(Op op) {
        if (!at_op(op)) return false;
        advance();
        return true;
    }
    bool skip_name(std::string_view n) {
        if (!at_name(n)) return false;
        advance();
        return true;
    }
    bool expect_op(Op op);
    bool expect_block_end();
    std::string describe(const Token& t) const;

    // --- errors and depth
    bool fail(std::string detail, std::uint32_t line = 0, ErrorKind kind = ErrorKind::Syntax);
    bool enter();
    void leave() { --depth_; }

    // --- node building
    NodeId add_expr(Expr e);
    NodeId constant(Value v, std::uint32_t line);
    std::uint32_t intern_name(std::string_view name);
    Range push_list(const std::vector<NodeId>& ids);
    std::uint16_t height_of(NodeId id) const { return id == kNoNode ? 0 : p_.exprs[id].height; }

    // --- expressions (parser_expr.cpp)
    NodeId parse_expression(bool with_condexpr = true);
    NodeId parse_tuple(bool with_condexpr = true, bool explicit_parens = false);
    NodeId parse_binary(int min_prec);
    NodeId parse_unary(bool with_filter = true);
    NodeId parse_primary();
    NodeId parse_postfix(NodeId node);
    NodeId parse_filter_expr(NodeId node);
    NodeId parse_filter(NodeId input);
    NodeId parse_test(NodeId input);
    // The filter or test named at the current token, looked up with `find`;
    // null (after failing) when the token is no name or names nothing known.
    template <class Fn, class Find>
    const Fn* registered_name(std::string_view what, ErrorKind unknown, Find find, std::string_view& name);
    NodeId parse_subscript(NodeId node);
    // A call of `callee` with the arguments at the current "(".
    NodeId parse_call(NodeId callee);
    bool parse_call_args(Range& out);
    void note_name_use(std::string_view name);

    // --- statements (parser_stmt.cpp)
    // Parses statements until one of `end_tags` opens a block tag (left
    // unconsumed, positioned on the tag name) or the template ends.
    bool parse_body(std::initializer_list<std::string_view> end_tags, Range& out, std::string_view open_tag);
    NodeId parse_statement();
    NodeId add_stmt(Stmt s);
    bool parse_if(Stmt& s);
    bool parse_for(Stmt& s);
    bool parse_set(Stmt& s);
    bool parse_macro(Stmt& s);
    bool parse_call_block(Stmt& s);
    bool parse_filter_block(Stmt& s);
    bool parse_with(Stmt& s);
    bool parse_include(Stmt& s, std::string_view tag);
    bool parse_block(Stmt& s);
    bool parse_assign_targets(Range& out);
    bool parse_params(Range& out);
    bool end_tag(std::string_view tag);

    Program& p_;
    const std::vector<Token>& toks_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t loop_depth_ = 0;
    std::vector<std::uint8_t> macro_flags_;  // per macro / call block being parsed: 1 caller, 2 varargs, 4 kwargs
    bool failed_ = false;
    Error error_;
};

struct DepthGuard {
    Parser& p;
    bool ok;
    explicit DepthGuard(Parser& parser) : p(parser), ok(parser.enter()) {}
    ~DepthGuard() { p.leave(); }
};

}  // namespace corvane::jinja::detail
