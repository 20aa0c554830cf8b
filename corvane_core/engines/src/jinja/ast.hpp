#pragma once
// The compiled form of a template: expression and statement nodes in flat
// arrays, referring to each other by index. Nothing here owns a tree, so a
// program is built and destroyed without recursion.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/value.hpp"
#include "lexer.hpp"

namespace corvane::jinja::detail {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

struct Range {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

enum class ExprKind : std::uint8_t {
    Const,      // constants[sym]
    Name,       // names[sym]
    BlockInput, // the body text of a filter block / set block (input of its filter chain)
    GetAttr,    // a . names[sym]
    GetItem,    // a [ b ]
    Slice,      // a [ lists: start, stop, step ]
    Unary,      // op a      (Sub, Add, or None for `not`)
    Binary,     // a op b    (arithmetic, ~)
    And,        // a and b
    Or,         // a or b
    In,         // a in b (op == Ne: not in)
    Compare,    // a (cmp ops) ...: compares[range]
    Cond,       // b if a else c (c may be kNoNode)
    List,       // lists[range]
    Tuple,      // lists[range]
    Dict,       // lists[range]: key, value, key, value ...
    Filter,     // a | filters[sym](args[range]); a == kNoNode inside filter blocks
    Test,       // a is [not] tests[sym](args[range]); op == Ne for `is not`
    Call,       // a (args[range])
};

struct Expr {
    ExprKind kind = ExprKind::Const;
    Op op = Op::None;
    std::uint16_t height = 1;  // nesting height of this expression tree
    std::uint32_t line = 0;
    NodeId a = kNoNode, b = kNoNode, c = kNoNode;
    std::uint32_t sym = 0;
    Range range;
};

struct CallArg {
    std::string_view name;  // empty for positional
    NodeId value = kNoNode;
};

struct CompareStep {
    Op op = Op::Eq;
    NodeId operand = kNoNode;
};

struct FilterRef {
    std::string_view name;
    const FilterFn* fn = nullptr;
};

struct TestRef {
    std::string_view name;
    const TestFn* fn = nullptr;
};

enum class StmtKind : std::uint8_t {
    Text,        // text
    Print,       // expr
    If,          // branches[range] + else_body
    For,         // targets, expr (iterable), cond, body, else_body, recursive
    Set,         // targets (names) or attr target (expr = value, target_obj/attr)
    SetBlock,    // targets[0], filter chain (expr, may be kNoNode), body
    Macro,       // name, params[range], body, flags
    CallBlock,   // expr (the call), params (caller's), body
    FilterBlock, // expr: filter chain over BlockInput, body
    With,        // params (assignments), body
    Break,
    Continue,
    Include,     // expr (template name), ignore_missing
    Block,       // body rendered in place
};

struct Param {
    std::string_view name;
    NodeId default_value = kNoNode;
};

struct Branch {
    NodeId cond = kNoNode;
    Range body;
};

struct Stmt {
    StmtKind kind = StmtKind::Text;
    bool flag = false;        // For: recursive; Include: ignore missing
    bool uses_caller = false; // Macro: the body reads `caller`
    bool uses_varargs = false;
    bool uses_kwargs = false;
    std::uint32_t line = 0;
    std::string_view text;    // Text; Macro name; Set namespace attribute name
    NodeId expr = kNoNode;
    NodeId cond = kNoNode;    // For: `if` filter; Set: namespace object expression
    Range targets;            // into names_list
    Range params;             // into params / branches
    Range body;               // into bodies
    Range else_body;
};

struct Program {
    std::shared_ptr<const Environment> env;
    std::string name;
    std::string source;
    std::deque<std::string> strings;  // decoded literals

    std::vector<Expr> exprs;
    std::vector<Stmt> stmts;
    std::vector<NodeId> lists;          // expression lists
    std::vector<CallArg> args;
    std::vector<CompareStep> compares;
    std::vector<Value> constants;
    std::vector<std::string_view> names;
    std::vector<std::string_view> names_list;  // assignment targets
    std::vector<FilterRef> filters;
    std::vector<TestRef> tests;
    std::vector<Param> params;
    std::vector<Branch> branches;
    std::vector<NodeId> bodies;         // statement lists
    Range root;
};

}  // namespace corvane::jinja::detail
