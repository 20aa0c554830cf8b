// Expressions: precedence climbing over the binary operators, then unary
// operators, primaries, postfix access, filters and tests.
#include "parser.hpp"

#include <fmt/format.h>

#include "stack_guard.hpp"

namespace corvane::jinja::detail {

bool Parser::fail(std::string detail, std::uint32_t line, ErrorKind kind) {
    if (failed_) return false;
    failed_ = true;
    error_ = make_error(kind, std::move(detail));
    error_.line = line ? line : cur().line;
    return false;
}

// Counts the level before testing it, because the DepthGuard destructor calls leave() even when ok
// is false; returning early without counting would unbalance depth_. The stack test is separate,
// since a thread with a small stack can run out before the nesting limit is reached.
bool Parser::enter() {
    ++depth_;
    if (depth_ > kMaxNesting) {
        return fail("template nested more than " + std::to_string(kMaxNesting) + " levels deep", 0,
                    ErrorKind::RecursionLimit);
    }
    if (!stack_has_room()) return fail("template nested too deeply for this thread's stack", 0, ErrorKind::RecursionLimit);
    // Refuses entry after an earlier failure too, so a parse that has gone wrong stops at the next
    // guard.
    return !failed_;
}

std::string Parser::describe(const Token& t) const {
    switch (t.type) {
        case Tok::Data: return "text";
        // Plain returned text, not a fmt pattern, so the doubled brace stays two characters.
        case Tok::VarBegin: return "'{{'";
        case Tok::VarEnd: return "end of print statement";
        case Tok::BlockBegin: return "'{%'";
        case Tok::BlockEnd: return "end of statement block";
        case Tok::Name: return fmt::format("'{}'", t.text);
        case Tok::String: return "string";
        case Tok::Integer: return "integer";
        case Tok::Float: return "float";
        case Tok::Op: return fmt::format("'{}'", op_text(t.op));
        case Tok::Eof: return "end of template";
    }
    return "token";
}

// A mismatch leaves the token unconsumed, so both the message and the error line refer to the
// token that was found.
bool Parser::expect_op(Op op) {
    if (skip_op(op)) return true;
    return fail("expected '" + std::string(op_text(op)) + "', got " + describe(cur()));
}

// Stores the node with a height one more than its tallest child. Children and range entries must
// already be in the program, because their heights are read here. In 1 + 2 * 3 the constants have
// height 1, the product 2 and the sum 3.
NodeId Parser::add_expr(Expr e) {
    std::uint16_t h = 0;
    h = std::max({h, height_of(e.a), height_of(e.b), height_of(e.c)});
    // The kind decides which table the range points into: lists, args or compares. A new kind with
    // a range needs its branch here, or its children would not count toward the height.
    if (e.kind == ExprKind::List || e.kind == ExprKind::Tuple || e.kind == ExprKind::Dict ||
        e.kind == ExprKind::Slice) {
        for (std::uint32_t i = 0; i < e.range.count; ++i) h = std::max(h, height_of(p_.lists[e.range.first + i]));
    } else if (e.kind == ExprKind::Filter || e.kind == ExprKind::Test || e.kind == ExprKind::Call) {
        for (std::uint32_t i = 0; i < e.range.count; ++i)
            h = std::max(h, height_of(p_.args[e.range.first + i].value));
    } else if (e.kind == ExprKind::Compare) {
        for (std::uint32_t i = 0; i < e.range.count; ++i)
            h = std::max(h, height_of(p_.compares[e.range.first + i].operand));
    }
    e.height = static_cast<std::uint16_t>(h + 1);
    // Loops such as the one in parse_filter_expr deepen the tree without deepening the recursion:
    // in x|f|f|f each filter adds a level while depth_ stays the same. Adding height to depth
    // limits such chains as well, so code that recurses over the tree meets a bounded depth.
    if (e.height + depth_ > kMaxNesting + 1) {
        fail("expression nested more than " + std::to_string(kMaxNesting) + " levels deep", e.line,
             ErrorKind::RecursionLimit);
        return kNoNode;
    }
    p_.exprs.push_back(e);
    return static_cast<NodeId>(p_.exprs.size() - 1);
}

// Each call appends a new constant, even for a repeated value, and the node refers to it by index.
NodeId Parser::constant(Value v, std::uint32_t line) {
    p_.constants.push_back(std::move(v));
    Expr e;
    e.kind = ExprKind::Const;
    e.sym = static_cast<std::uint32_t>(p_.constants.size() - 1);
    e.line = line;
    return add_expr(e);
}

// Despite its name it does not look for an earlier entry: a name used twice gets two indices, so
// equal names cannot be recognised by comparing them.
std::uint32_t Parser::intern_name(std::string_view name) {
    p_.names.push_back(name);
    return static_cast<std::uint32_t>(p_.names.size() - 1);
}

// Call this after the children are parsed. Nested lists append to the same table, so adding ids
// one at a time during parsing would mix their entries into this range.
Range Parser::push_list(const std::vector<NodeId>& ids) {
    Range r{static_cast<std::uint32_t>(p_.lists.size()), static_cast<std::uint32_t>(ids.size())};
    p_.lists.insert(p_.lists.end(), ids.begin(), ids.end());
    return r;
}

// Marks only the innermost macro or call block being parsed, at the back of macro_flags_; outside
// one there is nothing to record.
void Parser::note_name_use(std::string_view name) {
    if (macro_flags_.empty()) return;
    if (name == "caller") macro_flags_.back() |= 1;
    else if (name == "varargs") macro_flags_.back() |= 2;
    else if (name == "kwargs") macro_flags_.back() |= 4;
}

NodeId Parser::parse_expression(bool with_condexpr) {
    DepthGuard guard(*this);
    if (!guard.ok) return kNoNode;
    const std::uint32_t line = cur().line;
    NodeId expr = parse_binary(1);
    if (expr == kNoNode || !with_condexpr) return expr;
    // The loop folds a repeated suffix from the left, so a if b if c reads as (a if b) if c. An
    // else branch is parsed as a full expression and takes the conditionals after it: a if b else
    // c if d else e groups as a if b else (c if d else e).
    while (at_name("if")) {
        advance();
        NodeId cond = parse_binary(1);
        if (cond == kNoNode) return kNoNode;
        NodeId other = kNoNode;
        if (skip_name("else")) {
            other = parse_expression(true);
            if (other == kNoNode) return kNoNode;
        }
        Expr e;
        e.kind = ExprKind::Cond;
        e.line = line;
        e.a = cond;
        e.b = expr;
        // Stays kNoNode when there is no else, so a reader of the node must expect a missing third
        // child.
        e.c = other;
        expr = add_expr(e);
        if (expr == kNoNode) return kNoNode;
    }
    return expr;
}

// A comma-separated list without brackets gives a tuple, as in
// `{% for a, b in x %}` or `{{ 1, 2 }}`.
NodeId Parser::parse_tuple(bool with_condexpr, bool explicit_parens) {
    const std::uint32_t line = cur().line;
    std::vector<NodeId> items;
    // The comma makes the tuple, not the brackets: (1) is the number 1, while (1,) is a tuple of
    // one item.
    bool is_tuple = false;
    while (true) {
        // From the second round on, an item needs a comma before it, and without one the list
        // ends. The end test that follows runs after the comma is consumed, which is what permits
        // a trailing comma.
        if (!items.empty()) {
            if (!skip_op(Op::Comma)) break;
            is_tuple = true;
        }
        // A trailing comma, or the end of the tuple.
        if (cur().type == Tok::VarEnd || cur().type == Tok::BlockEnd || at_op(Op::RParen) ||
            (!items.empty() && (at_name("in") || at_name("if") || at_name("recursive")))) {
            break;
        }
        NodeId item = parse_expression(with_condexpr);
        if (item == kNoNode) return kNoNode;
        items.push_back(item);
    }
    if (!is_tuple) {
        if (items.empty()) {
            // Empty brackets are a valid empty tuple, but an empty list without brackets, as in an
            // empty print statement, is an error.
            if (explicit_parens) {
                Expr e;
                e.kind = ExprKind::Tuple;
                e.line = line;
                return add_expr(e);
            }
            fail("expected an expression, got " + describe(cur()));
            return kNoNode;
        }
        return items[0];
    }
    Expr e;
    e.kind = ExprKind::Tuple;
    e.line = line;
    e.range = push_list(items);
    return add_expr(e);
}

namespace {

// Binary operator precedences; 0 when the token is no binary operator.
int precedence(const Token& t, const Token& next) {
    // Higher numbers bind tighter. Level 3 is left out because it belongs to the unary not,
    // handled in parse_binary. The word not counts as a binary operator only when in follows it.
    if (t.type == Tok::Name) {
        if (t.text == "or") return 1;
        if (t.text == "and") return 2;
        if (t.text == "in") return 4;
        if (t.text == "not" && next.type == Tok::Name && next.text == "in") return 4;
        return 0;
    }
    if (t.type != Tok::Op) return 0;
    switch (t.op) {
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: return 4;
        case Op::Add:
        case Op::Sub: return 5;
        case Op::Tilde: return 6;
        case Op::Mul:
        case Op::Div:
        case Op::FloorDiv:
        case Op::Mod: return 7;
        case Op::Pow: return 8;
        default: return 0;
    }
}

// Separates the symbol comparisons from in and not in, which share level 4 but are name tokens and
// do not join a comparison chain.
bool is_compare_op(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
}

}  // namespace

// Reads one operand, then folds in operators of at least min_prec. The right side is parsed one
// level higher, so equal operators group from the left: 1 - 2 - 3 is (1 - 2) - 3, and 2 ** 3 ** 2
// is (2 ** 3) ** 2. In 1 + 2 * 3 the right side is read at level 6 and takes 2 * 3 whole.
NodeId Parser::parse_binary(int min_prec) {
    NodeId left;
    const std::uint32_t line = cur().line;
    // The operand is read at level 3, so not a == b negates the comparison, while not a and b
    // negates only a. Above level 3, as in 1 + not a, this branch is skipped and parse_primary
    // rejects the word.
    if (at_name("not") && !(look(1).type == Tok::Name && look(1).text == "in") && min_prec <= 3) {
        advance();
        // This path calls parse_binary directly, without the guard in parse_expression, so a long
        // run of not needs a guard of its own.
        DepthGuard guard(*this);
        if (!guard.ok) return kNoNode;
        NodeId operand = parse_binary(3);
        if (operand == kNoNode) return kNoNode;
        Expr e;
        e.kind = ExprKind::Unary;
        // Op::None marks logical negation and sets it apart from the sign operators, which use the
        // same node kind.
        e.op = Op::None;
        e.line = line;
        e.a = operand;
        left = add_expr(e);
    } else {
        left = parse_unary(true);
    }
    if (left == kNoNode) return kNoNode;
    while (true) {
        const int prec = precedence(cur(), look(1));
        if (prec == 0 || prec < min_prec) return left;
        // Refers to the token itself, not to the current position, so t still names the operator
        // after advance().
        const Token& t = cur();
        const std::uint32_t op_line = t.line;
        if (prec == 4 && t.type == Tok::Op && is_compare_op(t.op)) {
            // A chain of comparisons: a < b <= c.
            std::vector<CompareStep> steps;
            // Operands are read at level 5, which leaves the next comparison to this loop. a < b
            // <= c becomes one node with left operand a and the steps (<, b) and (<=, c), so b is
            // stored once.
            while (cur().type == Tok::Op && is_compare_op(cur().op)) {
                const Op op = cur().op;
                advance();
                NodeId right = parse_binary(5);
                if (right == kNoNode) return kNoNode;
                steps.push_back({op, right});
            }
            Expr e;
            e.kind = ExprKind::Compare;
            e.line = op_line;
            e.a = left;
            // The steps are gathered locally and appended together, because a bracketed comparison
            // inside an operand adds its own entries to the same table.
            e.range = {static_cast<std::uint32_t>(p_.compares.size()), static_cast<std::uint32_t>(steps.size())};
            p_.compares.insert(p_.compares.end(), steps.begin(), steps.end());
            left = add_expr(e);
        } else if (t.type == Tok::Name) {
            Expr e;
            e.line = op_line;
            if (t.text == "or") {
                e.kind = ExprKind::Or;
            } else if (t.text == "and") {
                e.kind = ExprKind::And;
            } else if (t.text == "in") {
                e.kind = ExprKind::In;
            } else {  // not in
                // Skips not here, and the shared advance() below skips in. Op::Ne on the node
                // marks the negated form.
                advance();
                e.kind = ExprKind::In;
                e.op = Op::Ne;
            }
            advance();
            NodeId right = parse_binary(prec + 1);
            if (right == kNoNode) return kNoNode;
            e.a = left;
            e.b = right;
            left = add_expr(e);
        } else {
            const Op op = t.op;
            advance();
            NodeId right = parse_binary(prec + 1);
            if (right == kNoNode) return kNoNode;
            Expr e;
            e.kind = ExprKind::Binary;
            e.op = op;
            e.line = op_line;
            e.a = left;
            e.b = right;
            left = add_expr(e);
        }
        if (left == kNoNode) return kNoNode;
    }
}

// Signs bind tighter than the binary operators, so -2 ** 2 is (-2) ** 2. Member access binds
// tighter still: -a.b negates a.b.
NodeId Parser::parse_unary(bool with_filter) {
    const std::uint32_t line = cur().line;
    NodeId node;
    if (at_op(Op::Sub) || at_op(Op::Add)) {
        const Op op = cur().op;
        advance();
        DepthGuard guard(*this);
        if (!guard.ok) return kNoNode;
        // Filters are turned off for the operand so that they apply to the signed value: -1|abs
        // filters -1 instead of negating the filtered 1.
        NodeId operand = parse_unary(false);
        if (operand == kNoNode) return kNoNode;
        Expr e;
        e.kind = ExprKind::Unary;
        e.op = op;
        e.line = line;
        e.a = operand;
        node = add_expr(e);
    } else {
        node = parse_primary();
    }
    if (node == kNoNode) return kNoNode;
    node = parse_postfix(node);
    if (node == kNoNode) return kNoNode;
    if (with_filter) node = parse_filter_expr(node);
    return node;
}

NodeId Parser::parse_primary() {
    const Token& t = cur();
    const std::uint32_t line = t.line;
    switch (t.type) {
        case Tok::Name: {
            const std::string_view n = t.text;
            // The comma operator moves past the word before the constant is made. Both spellings
            // of the three literals are accepted, and they cannot serve as variable names.
            if (n == "true" || n == "True") return advance(), constant(Value(true), line);
            if (n == "false" || n == "False") return advance(), constant(Value(false), line);
            if (n == "none" || n == "None") return advance(), constant(Value::none(), line);
            // These words continue or join expressions, so one of them in operand position is a
            // syntax error, not a variable.
            if (n == "not" || n == "and" || n == "or" || n == "if" || n == "else" || n == "in" || n == "is") {
                fail("unexpected " + describe(t));
                return kNoNode;
            }
            advance();
            // Each name read as a variable is reported, so the enclosing macro learns whether its
            // body mentions caller, varargs or kwargs.
            note_name_use(n);
            Expr e;
            e.kind = ExprKind::Name;
            e.line = line;
            e.sym = intern_name(n);
            return add_expr(e);
        }
        case Tok::String: {
            std::string text(t.text);
            advance();
            while (cur().type == Tok::String) {  // adjacent literals join
                text += cur().text;
                advance();
            }
            return constant(Value(std::move(text)), line);
        }
        case Tok::Integer: {
            const Int v = t.ival;
            advance();
            return constant(Value(v), line);
        }
        case Tok::Float: {
            const double v = t.fval;
            advance();
            return constant(Value(v), line);
        }
        case Tok::Op: break;
        default: fail("expected an expression, got " + describe(t)); return kNoNode;
    }
    if (skip_op(Op::LParen)) {
        // Brackets go through parse_tuple, which returns a lone expression as it is, so plain
        // grouping adds no node.
        NodeId inner = parse_tuple(true, true);
        if (inner == kNoNode || !expect_op(Op::RParen)) return kNoNode;
        return inner;
    }
    if (skip_op(Op::LBracket)) {
        std::vector<NodeId> items;
        // A trailing comma is allowed by the second test for the closing bracket. A list cut off
        // by the end of the template cannot loop forever: either the comma or the next item fails.
        while (!at_op(Op::RBracket)) {
            if (!items.empty() && !expect_op(Op::Comma)) return kNoNode;
            if (at_op(Op::RBracket)) break;
            NodeId item = parse_expression();
            if (item == kNoNode) return kNoNode;
            items.push_back(item);
        }
        advance();
        Expr e;
        e.kind = ExprKind::List;
        e.line = line;
        e.range = push_list(items);
        return add_expr(e);
    }
    if (skip_op(Op::LBrace)) {
        // Keys and values alternate in one flat list, so {"a": 1, "b": 2} has a range count of 4.
        // Readers must step through it in pairs.
        std::vector<NodeId> items;
        while (!at_op(Op::RBrace)) {
            if (!items.empty() && !expect_op(Op::Comma)) return kNoNode;
            if (at_op(Op::RBrace)) break;
            NodeId key = parse_expression();
            if (key == kNoNode || !expect_op(Op::Colon)) return kNoNode;
            NodeId value = parse_expression();
            if (value == kNoNode) return kNoNode;
            items.push_back(key);
            items.push_back(value);
        }
        advance();
        Expr e;
        e.kind = ExprKind::Dict;
        e.line = line;
        e.range = push_list(items);
        return add_expr(e);
    }
    // None of the opening brackets matched, so nothing was consumed and t is still the current
    // token.
    fail("unexpected " + describe(t));
    return kNoNode;
}

// Each step wraps the node built so far, so a.b[0](x) becomes a call of an item of an attribute of
// a. A failed step gives kNoNode, which ends the loop and is returned.
NodeId Parser::parse_postfix(NodeId node) {
    while (node != kNoNode) {
        if (at_op(Op::Dot)) {
            const std::uint32_t line = cur().line;
            advance();
            Expr e;
            e.line = line;
            e.a = node;
            if (cur().type == Tok::Name) {
                e.kind = ExprKind::GetAttr;
                e.sym = intern_name(cur().text);
                advance();
            } else if (cur().type == Tok::Integer) {
                e.kind = ExprKind::GetItem;
                NodeId index = constant(Value(cur().ival), line);
                if (index == kNoNode) return kNoNode;
                e.b = index;
                advance();
            } else {
                fail("expected a name after '.', got " + describe(cur()));
                return kNoNode;
            }
            node = add_expr(e);
        } else if (at_op(Op::LBracket)) {
            node = parse_subscript(node);
        } else if (at_op(Op::LParen)) {
            node = parse_call(node);
            if (node == kNoNode) return kNoNode;
        } else {
            break;
        }
    }
    return node;
}

NodeId Parser::parse_call(NodeId callee) {
    Expr e;
    e.kind = ExprKind::Call;
    e.line = cur().line;
    e.a = callee;
    if (!parse_call_args(e.range)) return kNoNode;
    return add_expr(e);
}

// Covers [i], [a:b] and [a:b:c], where the parts of a slice may be left out. Empty brackets fail,
// because without a colon the first part is required.
NodeId Parser::parse_subscript(NodeId node) {
    const std::uint32_t line = cur().line;
    advance();  // [
    NodeId parts[3] = {kNoNode, kNoNode, kNoNode};
    bool is_slice = false;
    if (!at_op(Op::Colon)) {
        parts[0] = parse_expression();
        if (parts[0] == kNoNode) return kNoNode;
    }
    if (skip_op(Op::Colon)) {
        is_slice = true;
        if (!at_op(Op::RBracket) && !at_op(Op::Colon)) {
            parts[1] = parse_expression();
            if (parts[1] == kNoNode) return kNoNode;
        }
        if (skip_op(Op::Colon) && !at_op(Op::RBracket)) {
            parts[2] = parse_expression();
            if (parts[2] == kNoNode) return kNoNode;
        }
    }
    if (!expect_op(Op::RBracket)) return kNoNode;
    Expr e;
    e.line = line;
    e.a = node;
    if (is_slice) {
        e.kind = ExprKind::Slice;
        // A slice stores three entries even when parts are missing, so a position tells its role:
        // [::2] gives kNoNode, kNoNode and the node for 2. height_of counts the gaps as 0.
        e.range = push_list({parts[0], parts[1], parts[2]});
    } else {
        e.kind = ExprKind::GetItem;
        e.b = parts[0];
    }
    return add_expr(e);
}

// Expects the current token to be the opening bracket and skips it unchecked. Arguments are
// gathered locally and stored together, since a nested call adds its own arguments to the same
// table.
bool Parser::parse_call_args(Range& out) {
    advance();  // (
    std::vector<CallArg> args;
    bool seen_keyword = false;
    while (!at_op(Op::RParen)) {
        if (!args.empty() && !expect_op(Op::Comma)) return false;
        if (at_op(Op::RParen)) break;
        CallArg arg;
        // Looks one token ahead to tell a keyword argument from an expression that starts with a
        // name: f(a=1) is a keyword, f(a == 1) a comparison, because == is a different operator.
        if (cur().type == Tok::Name && look(1).type == Tok::Op && look(1).op == Op::Assign) {
            arg.name = cur().text;
            advance();
            advance();
            seen_keyword = true;
        } else if (seen_keyword) {
            return fail("positional argument after keyword argument");
        }
        arg.value = parse_expression();
        if (arg.value == kNoNode) return false;
        args.push_back(arg);
    }
    advance();  // )
    out = {static_cast<std::uint32_t>(p_.args.size()), static_cast<std::uint32_t>(args.size())};
    p_.args.insert(p_.args.end(), args.begin(), args.end());
    return true;
}

// Runs on a single operand, before the binary operators are folded, so a + b|f filters only b.
// Filters and tests chain from left to right, each taking the result so far as its input.
NodeId Parser::parse_filter_expr(NodeId node) {
    while (node != kNoNode) {
        if (at_op(Op::Pipe)) {
            advance();
            node = parse_filter(node);
        } else if (at_name("is")) {
            advance();
            node = parse_test(node);
        } else if (at_op(Op::LParen)) {
            // The first bracket after a filter name is consumed by parse_filter as its arguments,
            // so in x|f(1)(2) this calls the filter's result with 2.
            node = parse_call(node);
            if (node == kNoNode) return kNoNode;
        } else {
            break;
        }
    }
    return node;
}

template <class Fn, class Find>
const Fn* Parser::registered_name(std::string_view what, ErrorKind unknown, Find find, std::string_view& name) {
    // Saved before advance() so that an unknown name is reported on its own line, not on that of
    // the next token, which may be further down.
    const std::uint32_t line = cur().line;
    if (cur().type != Tok::Name) {
        fail("expected a " + std::string(what) + " name, got " + describe(cur()));
        return nullptr;
    }
    name = cur().text;
    advance();
    // The lookup happens during parsing, so an unknown filter or test stops the parse with its own
    // error kind, while a token that is no name is a plain syntax error.
    const Fn* fn = find(name);
    if (!fn) fail("no " + std::string(what) + " named '" + std::string(name) + "'", line, unknown);
    return fn;
}

NodeId Parser::parse_filter(NodeId input) {
    const std::uint32_t line = cur().line;
    std::string_view name;
    const FilterFn* fn = registered_name<FilterFn>(
        "filter", ErrorKind::UnknownFilter, [&](std::string_view n) { return p_.env->find_filter(n); }, name);
    if (!fn) return kNoNode;
    Expr e;
    e.kind = ExprKind::Filter;
    e.line = line;
    e.a = input;
    // The function pointer is stored beside the name, so the node's index leads to the function
    // without another lookup.
    p_.filters.push_back({name, fn});
    e.sym = static_cast<std::uint32_t>(p_.filters.size() - 1);
    if (at_op(Op::LParen) && !parse_call_args(e.range)) return kNoNode;
    return add_expr(e);
}

NodeId Parser::parse_test(NodeId input) {
    const std::uint32_t line = cur().line;
    const bool negated = skip_name("not");
    std::string_view name;
    const TestFn* fn = registered_name<TestFn>(
        "test", ErrorKind::UnknownTest, [&](std::string_view n) { return p_.env->find_test(n); }, name);
    if (!fn) return kNoNode;
    Expr e;
    e.kind = ExprKind::Test;
    // Op::Ne stands for is not, and Op::Eq for a plain test.
    e.op = negated ? Op::Ne : Op::Eq;
    e.line = line;
    e.a = input;
    p_.tests.push_back({name, fn});
    e.sym = static_cast<std::uint32_t>(p_.tests.size() - 1);
    if (at_op(Op::LParen)) {
        if (!parse_call_args(e.range)) return kNoNode;
    } else {
        // A test may take one argument without brackets, as in x is divisibleby 3. The listed
        // words are excluded because they continue the expression: in x is defined and y, the and
        // must not be read as an argument. A sign does not start one either.
        const Token& t = cur();
        const bool arg_start =
            t.type == Tok::String || t.type == Tok::Integer || t.type == Tok::Float ||
            (t.type == Tok::Name && t.text != "else" && t.text != "or" && t.text != "and" && t.text != "is" &&
             t.text != "if" && t.text != "in" && t.text != "not" && t.text != "recursive") ||
            (t.type == Tok::Op && (t.op == Op::LBracket || t.op == Op::LBrace));
        if (arg_start) {
            // Only a primary with its postfix access is read, so operators and filters after it
            // apply to the test's result: x is divisibleby 3 + 1 adds 1 to the outcome.
            NodeId arg = parse_primary();
            if (arg == kNoNode) return kNoNode;
            arg = parse_postfix(arg);
            if (arg == kNoNode) return kNoNode;
            // The start of the range is taken after the argument is parsed, because a call inside
            // it may have added entries to the same table.
            e.range = {static_cast<std::uint32_t>(p_.args.size()), 1};
            p_.args.push_back({{}, arg});
        }
    }
    return add_expr(e);
}

}  // namespace corvane::jinja::detail
