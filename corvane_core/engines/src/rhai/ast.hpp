#pragma once
// The syntax tree of a compiled Rhai script.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/rhai/engine.hpp"

namespace corvane::rhai {

enum class NK : std::uint8_t {
    // expressions
    Lit,        // value in `lit`
    Template,   // kids: parts (string literals and expressions)
    Var,        // name
    This,
    ArrayLit,   // kids
    MapLit,     // kids: values; keys in `keys`
    Unary,      // op, kids[0]
    Binary,     // op, kids[0], kids[1]
    And, Or, Coalesce,
    Index,      // kids[0][kids[1]]; flag = `?[`
    Prop,       // kids[0].name; flag = `?.`
    Call,       // name(kids...); fn = script function when known
    Method,     // kids[0].name(kids[1..]); flag = `?.`
    NsCall,     // module::name(kids...); ns in `keys[0]`
    NsVar,      // module::name
    Closure,    // fn = anonymous function; captures in `keys`
    Block,      // kids: statements
    If,         // kids: cond, then, [else]
    Switch,     // kids[0]: value; cases in `cases`
    // statements
    Let, Const,  // name, kids[0] (optional); flag = exported
    Assign,      // kids[0] = kids[1]; op = compound operator or None
    ExprStmt,    // kids[0]
    While,       // kids: cond, body
    Loop,        // kids: body
    DoWhile,     // kids: body, cond; flag = until
    For,         // name (item), keys[0] (index name or empty), kids: iterable, body
    Break, Continue,
    Return,      // kids: optional value
    Throw,       // kids: optional value (none = rethrow)
    Try,         // kids: body, catch body; name = catch variable (may be empty)
    Import,      // kids[0] path; name = alias
    Nop,
};

enum class Op : std::uint8_t {
    None, Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, BitAnd, BitOr, BitXor,
    Eq, Ne, Lt, Le, Gt, Ge, In, NotIn, Range, RangeIncl, Neg, Plus, Not,
};

struct FnDef;
struct Node;
using NodePtr = std::unique_ptr<Node>;

struct SwitchCase {
    std::vector<NodePtr> values;  // empty = `_`
    NodePtr guard;
    NodePtr body;
};

struct Node {
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Releases the subtree without recursion: a long operator chain is a deep tree.
    ~Node();

    NK kind = NK::Nop;
    Op op = Op::None;
    bool flag = false;
    Position pos;
    std::string name;
    script::Value lit;
    std::vector<NodePtr> kids;
    std::vector<std::string> keys;
    std::vector<SwitchCase> cases;
    const FnDef* fn = nullptr;
    // Var: where the variable sits in its function's frame (scope index
    // minus the frame's base) when the parser could tell, else -1. The
    // evaluator checks the name there before trusting it.
    std::int32_t slot = -1;
};

struct FnDef {
    std::string name;
    std::vector<std::string> params;
    bool is_private = false;
    bool is_anonymous = false;
    NodePtr body;  // a Block
    Position pos;
    const AstData* owner = nullptr;
};

struct AstData {
    std::string name;
    // The script an `eval` text runs inside; its functions are visible too.
    const AstData* parent = nullptr;
    std::vector<NodePtr> statements;
    std::vector<std::unique_ptr<FnDef>> functions;  // named first in source order, then closures
    // name -> functions of that name (named and anonymous), any arity
    std::unordered_map<std::string, std::vector<const FnDef*>> by_name;

    const FnDef* find(std::string_view name, std::size_t arity) const {
        auto it = by_name.find(std::string(name));
        if (it == by_name.end()) return nullptr;
        for (auto* f : it->second)
            if (f->params.size() == arity) return f;
        return nullptr;
    }
    // This script's function, or else one of the scripts around an `eval` text.
    const FnDef* find_visible(std::string_view name, std::size_t arity) const {
        for (const AstData* a = this; a; a = a->parent)
            if (const FnDef* f = a->find(name, arity)) return f;
        return nullptr;
    }
};

}  // namespace corvane::rhai
