/*
 * Turns script source into a syntax tree by recursive descent, with precedence climbing for binary
 * operators. The source is tokenized first; statements then go into the AstData, and functions and
 * closures into its function list. A stack of frames tracks the visible variables, so that names
 * can be given slots and closures can learn what they capture. Calls are gathered along the way
 * and bound to functions at the end, since a call may stand above the definition. Errors unwind as
 * an exception, which parse_script turns into a failed result.
 */
#include "parser.hpp"

#include <algorithm>

#include "lexer.hpp"
#include "corvane/platform/stack_guard.hpp"

namespace corvane::rhai {

namespace {

// Thrown by tokenize and fail to leave the recursion from whatever depth it has reached;
// parse_script catches it and passes the error on.
struct ParseFailure {
    SyntaxError error;
};

// Variables visible while parsing one function body (or the top level), for
// working out what a closure captures.
struct Frame {
    // False for plain functions and the top level, which is where resolve stops looking outwards.
    bool is_closure = false;
    // One list of names per open scope, innermost last. It starts with a single scope, which holds
    // the parameters when the frame belongs to a function or closure.
    std::vector<std::vector<std::string>> scopes{1};
    // Names taken from enclosing frames, in order of first use and without repeats.
    std::vector<std::string> captures;
    // Closures: variables whose slot waits for the number of captures, which
    // come first in the frame (slot k = local k, -1 - k = capture k).
    std::vector<std::pair<Node*, int>> pending_slots;
};

// Slot of the innermost visible declaration of `name`, or -1.
int local_slot(const Frame& f, const std::string& name) {
    // Slots number the declarations of the open scopes from the outermost on: with scopes [a, b]
    // and [c], c has slot 2. Walking back from the total, and through each scope from its end,
    // lets the latest of several equal names win.
    std::size_t offset = 0;
    for (const auto& s : f.scopes) offset += s.size();
    for (auto s = f.scopes.rbegin(); s != f.scopes.rend(); ++s) {
        offset -= s->size();
        for (std::size_t k = s->size(); k-- > 0;)
            if ((*s)[k] == name) return static_cast<int>(offset + k);
    }
    return -1;
}

int binary_precedence(const Token& t, Op& op) {
    if (t.kind == Tok::Ident) {
        if (t.text == "in") { op = Op::In; return 110; }
        return -1;
    }
    if (t.kind != Tok::Punct) return -1;
    const std::string& s = t.text;
    struct Entry { std::string_view text; Op op; int prec; };
    static constexpr Entry table[] = {
        {"||", Op::None, 30}, {"|", Op::BitOr, 30}, {"^", Op::BitXor, 30},
        {"&&", Op::None, 60}, {"&", Op::BitAnd, 60},
        {"==", Op::Eq, 90}, {"!=", Op::Ne, 90},
        {"!in", Op::NotIn, 110},
        {"<", Op::Lt, 130}, {"<=", Op::Le, 130}, {">", Op::Gt, 130}, {">=", Op::Ge, 130},
        {"??", Op::None, 135},
        {"..", Op::Range, 140}, {"..=", Op::RangeIncl, 140},
        {"+", Op::Add, 150}, {"-", Op::Sub, 150},
        {"*", Op::Mul, 180}, {"/", Op::Div, 180}, {"%", Op::Mod, 180},
        {"**", Op::Pow, 190},
        {"<<", Op::Shl, 210}, {">>", Op::Shr, 210},
    };
    for (const auto& e : table)
        if (e.text == s) { op = e.op; return e.prec; }
    return -1;
}

// Op::None means the text is no compound assignment; parse_statement relies on this to tell an
// assignment from an expression that simply ends there.
Op compound_op(std::string_view s) {
    if (s == "+=") return Op::Add;
    if (s == "-=") return Op::Sub;
    if (s == "*=") return Op::Mul;
    if (s == "/=") return Op::Div;
    if (s == "%=") return Op::Mod;
    if (s == "**=") return Op::Pow;
    if (s == "<<=") return Op::Shl;
    if (s == ">>=") return Op::Shr;
    if (s == "&=") return Op::BitAnd;
    if (s == "|=") return Op::BitOr;
    if (s == "^=") return Op::BitXor;
    return Op::None;
}

// One instance parses one script. A parse method starts on the first token of its construct and
// leaves the current token just behind it. State such as loops_, max_depth_ and frames_ is put
// back before a method returns normally, but not after a failure, since a failed parse is
// abandoned as a whole.
class Parser {
public:
    Parser(AstData& ast, const ParseLimits& limits, const EvalSite* site)
        : ast_(ast), limits_(limits), site_(site) {
        stack_limit_ = platform::stack_limit_for_this_thread();
        frames_.emplace_back();
        // For an eval text the variables listed by the site are entered as if declared at the top,
        // so that closures in the text can capture them.
        if (site) {
            ast_.parent = site->parent;
            frames_.back().scopes.back() = site->variables;
        }
    }

    void run(std::string_view src) {
        tokens_ = tokenize(src, {1, 1});
        max_depth_ = limits_.max_expr_depth;
        while (!at_eof()) {
            if (at_punct(";")) { advance(); continue; }
            // `private` starts a function only when `fn` follows; otherwise the token goes on to
            // parse_statement.
            if (at_ident("fn") || (at_ident("private") && peek_tok(1).kind == Tok::Ident && peek_tok(1).text == "fn")) {
                parse_fn();
                continue;
            }
            ast_.statements.push_back(parse_statement(0));
            end_statement();
        }
        // Waits until all functions are registered, so that the order of definitions does not
        // matter. A method call has its receiver as first kid, which is not counted: x.f(1) looks
        // for an f with one parameter. The stored pointers are still good because moving a NodePtr
        // does not move the node it owns.
        for (Node* call : calls_) {
            std::size_t arity = call->kind == NK::Method ? call->kids.size() - 1 : call->kids.size();
            call->fn = ast_.find_visible(call->name, arity);
        }
    }

private:
    // ---- tokens -------------------------------------------------------
    static std::vector<Token> tokenize(std::string_view src, Position start) {
        std::vector<Token> out;
        Lexer lx(src, start);
        for (;;) {
            Token t = lx.next();
            if (t.kind == Tok::Error) throw ParseFailure{{t.text, t.pos}};
            // Has to be read before t is moved away. The Eof token is stored as well, so the list
            // is never empty and ends with it.
            bool end = t.kind == Tok::Eof;
            out.push_back(std::move(t));
            if (end) return out;
        }
    }
    const Token& cur() const { return tokens_[idx_]; }
    const Token& peek_tok(std::size_t k) const {
        // Looking beyond the end gives the final Eof token.
        return tokens_[std::min(idx_ + k, tokens_.size() - 1)];
    }
    void advance() {
        if (idx_ + 1 < tokens_.size()) {
            // Records whether the token being passed is a closing brace, which later lets
            // end_statement and parse_switch do without a separator. The index never moves past
            // Eof, so cur() stays valid however often this is called.
            last_was_brace_ = cur().kind == Tok::Punct && cur().text == "}";
            ++idx_;
        }
    }
    bool at_eof() const { return cur().kind == Tok::Eof; }
    bool at_punct(std::string_view p) const { return cur().kind == Tok::Punct && cur().text == p; }
    bool at_ident(std::string_view p) const { return cur().kind == Tok::Ident && cur().text == p; }
    [[noreturn]] void fail(std::string msg, Position pos) { throw ParseFailure{{std::move(msg), pos}}; }
    [[noreturn]] void fail_here(std::string msg) { fail(std::move(msg), cur().pos); }
    void expect(std::string_view p) {
        if (!at_punct(p)) fail_here("Expecting '" + std::string(p) + "'");
        advance();
    }
    std::string expect_ident(std::string_view what) {
        if (cur().kind != Tok::Ident) fail_here("Expecting " + std::string(what));
        // Keywords arrive as ordinary identifier tokens, so a name has to be checked against them
        // here.
        if (is_keyword(cur().text)) fail_here("Reserved keyword '" + cur().text + "' cannot be used as " + std::string(what));
        std::string s = cur().text;
        advance();
        return s;
    }
    // Two limits share one message: the configured depth and the stack really left on this thread,
    // which may run out before the count does.
    void check_depth(std::size_t depth, Position pos) {
        if (depth > max_depth_) fail("Expression exceeds maximum nesting depth (" + std::to_string(max_depth_) + ")", pos);
        if (platform::stack_exhausted(stack_limit_)) fail("Expression exceeds maximum nesting depth (" + std::to_string(max_depth_) + ")", pos);
    }
    NodePtr node(NK k, Position pos) {
        auto n = std::make_unique<Node>();
        n->kind = k;
        n->pos = pos;
        return n;
    }

    // ---- variables and captures -----------------------------------------
    void declare(const std::string& name) { frames_.back().scopes.back().push_back(name); }
    void push_scope() { frames_.back().scopes.emplace_back(); }
    void pop_scope() { frames_.back().scopes.pop_back(); }
    // Tells whether name is visible from frame fi and records captures on the way. When `|x| |y|
    // a` looks up a, the search climbs from the inner closure to the outer one and then to the
    // frame around both; on the way back a is added to both capture lists, so the outer closure
    // has it to hand inwards. The frame of a plain function ends the climb, so its body does not
    // see variables outside it.
    bool resolve(std::size_t fi, const std::string& name) {
        Frame& f = frames_[fi];
        for (auto& s : f.scopes)
            if (std::find(s.begin(), s.end(), name) != s.end()) return true;
        if (std::find(f.captures.begin(), f.captures.end(), name) != f.captures.end()) return true;
        if (f.is_closure && fi > 0 && resolve(fi - 1, name)) {
            f.captures.push_back(name);
            return true;
        }
        return false;
    }

    // Call this after resolve, which has by then put a captured name on the list. In a plain frame
    // the slot is written at once; in a closure the node is only queued, and parse_closure
    // completes it after the body. Locals are tried first, so a variable declared inside a closure
    // hides a captured one of the same name.
    void assign_slot(Node& n) {
        Frame& f = frames_.back();
        int s = local_slot(f, n.name);
        if (s < 0 && f.is_closure) {
            auto it = std::find(f.captures.begin(), f.captures.end(), n.name);
            if (it != f.captures.end()) s = -1 - static_cast<int>(it - f.captures.begin());
            else return;
        }
        if (s < 0 && !f.is_closure) return;
        if (f.is_closure) f.pending_slots.emplace_back(&n, s);
        else n.slot = s;
    }

    // ---- statements ---------------------------------------------------
    void end_statement() {
        if (at_punct(";")) { advance(); return; }
        // The semicolon may be missing before the end of a block or script, and after a statement
        // that closed with a brace.
        if (at_eof() || at_punct("}") || last_was_brace_) return;
        fail_here("Expecting ';' to terminate this statement");
    }

    void parse_fn() {
        Position pos = cur().pos;
        auto def = std::make_unique<FnDef>();
        if (at_ident("private")) { def->is_private = true; advance(); }
        advance();  // fn
        def->pos = pos;
        def->name = expect_ident("a function name");
        expect("(");
        Frame frame;
        while (!at_punct(")")) {
            std::string p = expect_ident("a parameter name");
            if (std::find(def->params.begin(), def->params.end(), p) != def->params.end())
                fail("Duplicated parameter '" + p + "'", tokens_[idx_ - 1].pos);
            def->params.push_back(p);
            frame.scopes.back().push_back(p);
            if (!at_punct(",")) break;
            advance();
        }
        expect(")");
        // The number of parameters is part of a function's identity: f(a) and f(a, b) can coexist,
        // but a second f(b) is an error.
        if (ast_.find(def->name, def->params.size()))
            fail("Function '" + def->name + "' with " + std::to_string(def->params.size()) +
                     (def->params.size() == 1 ? " parameter" : " parameters") + " is defined more than once",
                 pos);
        if (!at_punct("{")) fail_here("Expecting '{'");
        frames_.push_back(std::move(frame));
        // A function body starts afresh, with its own depth limit and no enclosing loop. Its
        // parameters sit in the first scope of the new frame and so take slots 0, 1 and so on.
        std::size_t saved_depth = max_depth_, saved_loops = loops_;
        max_depth_ = limits_.max_fn_expr_depth;
        loops_ = 0;
        def->body = parse_block(0);
        max_depth_ = saved_depth;
        loops_ = saved_loops;
        frames_.pop_back();
        def->owner = &ast_;
        // The plain pointer has to be taken before the next line moves the definition into
        // functions, which owns it.
        ast_.by_name[def->name].push_back(def.get());
        ast_.functions.push_back(std::move(def));
    }

    // Names declared in the block go away with its scope, so later declarations in the same frame
    // reuse their slots.
    NodePtr parse_block(std::size_t depth) {
        Position pos = cur().pos;
        check_depth(depth, pos);
        expect("{");
        auto b = node(NK::Block, pos);
        push_scope();
        while (!at_punct("}")) {
            if (at_eof()) fail_here("Expecting '}'");
            if (at_punct(";")) { advance(); continue; }
            if (at_ident("fn") || at_ident("private")) fail_here("Functions can only be defined at global level");
            b->kids.push_back(parse_statement(depth));
            end_statement();
        }
        pop_scope();
        advance();
        last_was_brace_ = true;
        return b;
    }

    // The first token picks the kind of statement. Without a statement keyword an expression is
    // read, which becomes an assignment if `=` or a compound operator follows. Expressions
    // themselves know no assignment, so `x = y = 1` is rejected at the second `=`.
    NodePtr parse_statement(std::size_t depth) {
        const Token& t = cur();
        Position pos = t.pos;
        if (t.kind == Tok::Ident) {
            const std::string& w = t.text;
            if (w == "let" || w == "const") return parse_let(false);
            if (w == "export") {
                advance();
                if (!at_ident("let") && !at_ident("const")) fail_here("Expecting 'let' or 'const'");
                return parse_let(true);
            }
            if (w == "while" || w == "loop" || w == "do" || w == "for") return parse_loop(depth);
            if (w == "break" || w == "continue") {
                // Functions and closures reset loops_ to 0, so a `break` in a closure written
                // inside a loop is refused as well.
                if (loops_ == 0) fail_here("'" + w + "' can only be used inside a loop");
                auto n = node(w == "break" ? NK::Break : NK::Continue, pos);
                advance();
                // `break value` ends the loop with that value
                if (n->kind == NK::Break && !at_punct(";") && !at_punct("}") && !at_eof())
                    n->kids.push_back(parse_expr(depth + 1));
                return n;
            }
            if (w == "return" || w == "throw") {
                auto n = node(w == "return" ? NK::Return : NK::Throw, pos);
                advance();
                if (!at_punct(";") && !at_punct("}") && !at_eof()) n->kids.push_back(parse_expr(depth + 1));
                return n;
            }
            if (w == "try") return parse_try(depth);
            if (w == "import") {
                advance();
                auto n = node(NK::Import, pos);
                n->kids.push_back(parse_expr(depth + 1));
                if (!at_ident("as")) fail_here("Expecting 'as'");
                advance();
                n->name = expect_ident("a module name");
                return n;
            }
            if (w == "fn") fail_here("Functions can only be defined at global level");
        }
        // A block, `if` or `switch` opening a statement is the whole statement:
        // `{ ... } [a, b]` is a block followed by an array, not an index.
        if (at_punct("{") || at_ident("if") || at_ident("switch")) {
            auto s = node(NK::ExprStmt, pos);
            s->kids.push_back(at_punct("{") ? parse_block(depth + 1) : at_ident("if") ? parse_if(depth) : parse_switch(depth));
            return s;
        }
        NodePtr e = parse_expr(depth);
        if (cur().kind == Tok::Punct) {
            Op op = Op::None;
            bool assign = at_punct("=");
            if (!assign) op = compound_op(cur().text);
            if (assign || op != Op::None) {
                // Only a variable, an element, a property or `this` can be assigned to; `f() = 1`
                // fails here.
                if (e->kind != NK::Var && e->kind != NK::Index && e->kind != NK::Prop && e->kind != NK::This)
                    fail_here("Assignment to an unassignable expression");
                Position apos = cur().pos;
                advance();
                auto n = node(NK::Assign, apos);
                // Op::None marks a plain `=`.
                n->op = op;
                n->kids.push_back(std::move(e));
                n->kids.push_back(parse_expr(depth + 1));
                return n;
            }
        }
        auto s = node(NK::ExprStmt, pos);
        s->kids.push_back(std::move(e));
        return s;
    }

    NodePtr parse_let(bool exported) {
        Position pos = cur().pos;
        bool is_const = at_ident("const");
        advance();
        auto n = node(is_const ? NK::Const : NK::Let, pos);
        n->flag = exported;
        n->name = expect_ident("a variable name");
        // A `let` without a value ends up with no kids, whereas `const` must have one.
        if (at_punct("=")) {
            advance();
            n->kids.push_back(parse_expr(1));
        } else if (is_const) {
            fail_here("Expecting '='");
        }
        // Declared only after the initializer has been parsed, so in `let x = x + 1` the x on the
        // right is the earlier variable.
        declare(n->name);
        return n;
    }

    // `while`, `loop`, `do` and `for`, as statements or as expressions.
    NodePtr parse_loop(std::size_t depth) {
        Position pos = cur().pos;
        std::string w = cur().text;
        if (w == "for") return parse_for(depth);
        advance();
        if (w == "while") {
            auto n = node(NK::While, pos);
            n->kids.push_back(parse_expr(depth + 1));
            // Raised after the condition is parsed, so a `break` within the condition does not
            // count as being inside this loop.
            ++loops_;
            n->kids.push_back(parse_block(depth + 1));
            --loops_;
            return n;
        }
        if (w == "loop") {
            auto n = node(NK::Loop, pos);
            ++loops_;
            n->kids.push_back(parse_block(depth + 1));
            --loops_;
            return n;
        }
        auto n = node(NK::DoWhile, pos);
        ++loops_;
        n->kids.push_back(parse_block(depth + 1));
        --loops_;
        // Both endings build the same node kind; the flag is what tells `until` from `while`.
        if (at_ident("until")) n->flag = true;
        else if (!at_ident("while")) fail_here("Expecting 'while' or 'until'");
        advance();
        n->kids.push_back(parse_expr(depth + 1));
        // The condition may itself end in a brace, which must not pass for the closing brace of
        // the statement; the usual semicolon rule applies after it.
        last_was_brace_ = false;
        return n;
    }

    NodePtr parse_for(std::size_t depth) {
        Position pos = cur().pos;
        advance();
        auto n = node(NK::For, pos);
        // keys[0] holds the counter name of `for (item, i) in list` and stays empty in the short
        // form, so the entry exists either way.
        n->keys.emplace_back();
        if (at_punct("(")) {
            advance();
            n->name = expect_ident("a variable name");
            expect(",");
            n->keys[0] = expect_ident("a variable name");
            expect(")");
        } else {
            n->name = expect_ident("a variable name");
        }
        if (!at_ident("in")) fail_here("Expecting 'in'");
        advance();
        // Parsed before the loop variables are declared, so in `for x in x` the second x is an
        // outer one.
        n->kids.push_back(parse_expr(depth + 1));
        push_scope();
        // The item and then the counter take the next free slots, in a scope around the body's
        // own; swapping the two lines would swap their slots.
        declare(n->name);
        if (!n->keys[0].empty()) declare(n->keys[0]);
        ++loops_;
        n->kids.push_back(parse_block(depth + 1));
        --loops_;
        pop_scope();
        return n;
    }

    NodePtr parse_try(std::size_t depth) {
        Position pos = cur().pos;
        advance();
        auto n = node(NK::Try, pos);
        n->kids.push_back(parse_block(depth + 1));
        if (!at_ident("catch")) fail_here("Expecting 'catch'");
        advance();
        // This scope exists for the error variable and closes after the handler. Without
        // parentheses after `catch` nothing is declared in it.
        push_scope();
        if (at_punct("(")) {
            advance();
            n->name = expect_ident("a variable name");
            declare(n->name);
            expect(")");
        }
        n->kids.push_back(parse_block(depth + 1));
        pop_scope();
        return n;
    }

    // ---- expressions --------------------------------------------------
    NodePtr parse_expr(std::size_t depth) { return parse_binary(0, depth); }

    // Takes operators of at least min_prec and reads a right operand for each. In 1 + 2 * 3 the
    // right side is read with minimum 151, so `*` at 180 goes into it. In 1 - 2 - 3 the second `-`
    // at 150 does not, and the loop groups it as (1 - 2) - 3.
    NodePtr parse_binary(int min_prec, std::size_t depth) {
        NodePtr lhs = parse_unary(depth);
        for (;;) {
            Op op = Op::None;
            int prec = binary_precedence(cur(), op);
            if (prec < 0 || prec < min_prec) return lhs;
            Token t = cur();
            advance();
            // Allowing the same precedence on the right makes `**` group rightwards: 2 ** 3 ** 2
            // is 2 ** 9, or 512.
            int next_min = t.text == "**" ? prec : prec + 1;
            NodePtr rhs = parse_binary(next_min, depth + 1);
            NK kind = NK::Binary;
            if (t.text == "&&") kind = NK::And;
            else if (t.text == "||") kind = NK::Or;
            else if (t.text == "??") kind = NK::Coalesce;
            auto n = node(kind, t.pos);
            n->op = op;
            n->kids.push_back(std::move(lhs));
            n->kids.push_back(std::move(rhs));
            lhs = std::move(n);
        }
    }

    // Prefix operators bind tighter than binary ones and looser than postfix ones: -2 ** 2 is (-2)
    // ** 2, while -a.b negates a.b.
    NodePtr parse_unary(std::size_t depth) {
        check_depth(depth, cur().pos);
        if (at_punct("-") || at_punct("+") || at_punct("!")) {
            Position pos = cur().pos;
            std::string p = cur().text;
            advance();
            auto inner = parse_unary(depth + 1);
            if (p == "-" && inner->kind == NK::Lit) {
                // fold negative literals so `-1` is a constant
                if (auto* f = inner->lit.as<double>()) {
                    inner->lit = -*f;
                    inner->pos = pos;
                    return inner;
                }
                if (auto* i = inner->lit.as<std::int64_t>()) {
                    // Unsigned arithmetic wraps where a signed negation could be undefined. The
                    // smallest integer is the one nonzero value that wraps to itself, and the next
                    // test refuses it.
                    inner->lit = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*i));
                    if (*i == std::numeric_limits<std::int64_t>::min()) fail("Arithmetic overflow", pos);
                    inner->pos = pos;
                    return inner;
                }
            }
            auto n = node(NK::Unary, pos);
            n->op = p == "-" ? Op::Neg : p == "+" ? Op::Plus : Op::Not;
            n->kids.push_back(std::move(inner));
            return n;
        }
        return parse_postfix(depth);
    }

    // Each round makes what has been read so far the first kid of a new node, so a.b[0] is an
    // Index around a Prop. The flag marks the `?[` and `?.` forms.
    NodePtr parse_postfix(std::size_t depth) {
        NodePtr e = parse_primary(depth);
        for (;;) {
            if (at_punct("[") || at_punct("?[")) {
                Position pos = cur().pos;
                bool opt = at_punct("?[");
                advance();
                auto n = node(NK::Index, pos);
                n->flag = opt;
                n->kids.push_back(std::move(e));
                check_depth(depth + 1, pos);
                n->kids.push_back(parse_expr(depth + 1));
                expect("]");
                e = std::move(n);
            } else if (at_punct(".") || at_punct("?.")) {
                bool opt = at_punct("?.");
                advance();
                Position pos = cur().pos;
                if (cur().kind != Tok::Ident) fail_here("Expecting a property or method name");
                // No keyword check is made here, so a reserved word can serve as a property or
                // method name.
                std::string name = cur().text;
                advance();
                if (at_punct("(")) {
                    auto n = node(NK::Method, pos);
                    n->flag = opt;
                    n->name = std::move(name);
                    n->kids.push_back(std::move(e));
                    parse_args(*n, depth + 1);
                    // Queued like plain calls, so that run can bind a script function called in
                    // method form.
                    calls_.push_back(n.get());
                    e = std::move(n);
                } else {
                    auto n = node(NK::Prop, pos);
                    n->flag = opt;
                    n->name = std::move(name);
                    n->kids.push_back(std::move(e));
                    e = std::move(n);
                }
            } else {
                return e;
            }
        }
    }

    void parse_args(Node& n, std::size_t depth) {
        check_depth(depth, cur().pos);
        expect("(");
        // Testing for `)` on each round accepts an empty list and a trailing comma. If the comma
        // is missing the list has to end, and expect reports whatever stands there instead.
        while (!at_punct(")")) {
            n.kids.push_back(parse_expr(depth));
            if (!at_punct(",")) break;
            advance();
        }
        expect(")");
    }

    NodePtr lit(Position pos, script::Value v) {
        auto n = node(NK::Lit, pos);
        n->lit = std::move(v);
        return n;
    }

    NodePtr parse_primary(std::size_t depth) {
        check_depth(depth, cur().pos);
        const Token& t = cur();
        Position pos = t.pos;
        switch (t.kind) {
            case Tok::Int: { auto v = t.int_value; advance(); return lit(pos, v); }
            case Tok::Float: { auto v = t.float_value; advance(); return lit(pos, v); }
            case Tok::Str: { std::string v = t.text; advance(); return lit(pos, std::move(v)); }
            case Tok::Char: { char32_t v = t.char_value; advance(); return lit(pos, v); }
            case Tok::Template: return parse_template(depth);
            case Tok::Eof: fail_here("Unexpected end of script");
            case Tok::Ident: return parse_ident(depth);
            default: break;
        }
        if (at_punct("(")) {
            advance();
            // `()` is a value of its own, a default Value, whereas parentheses around an
            // expression leave no node behind.
            if (at_punct(")")) {
                advance();
                return lit(pos, script::Value());
            }
            auto e = parse_expr(depth + 1);
            expect(")");
            return e;
        }
        if (at_punct("[")) {
            advance();
            auto n = node(NK::ArrayLit, pos);
            while (!at_punct("]")) {
                n->kids.push_back(parse_expr(depth + 1));
                if (!at_punct(",")) break;
                advance();
            }
            expect("]");
            return n;
        }
        if (at_punct("#{")) {
            advance();
            // keys[i] belongs to kids[i]; the two lists grow together, one entry per pair.
            auto n = node(NK::MapLit, pos);
            while (!at_punct("}")) {
                std::string key;
                if (cur().kind == Tok::Str) key = cur().text;
                else if (cur().kind == Tok::Ident && !is_keyword(cur().text)) key = cur().text;
                else fail_here("Expecting a property name");
                // Tested before advancing, so the error points at the repeated key.
                if (std::find(n->keys.begin(), n->keys.end(), key) != n->keys.end())
                    fail_here("Duplicated property '" + key + "'");
                advance();
                expect(":");
                n->keys.push_back(std::move(key));
                n->kids.push_back(parse_expr(depth + 1));
                if (!at_punct(",")) break;
                advance();
            }
            expect("}");
            return n;
        }
        // A block can serve as a value. Maps open with `#{`, so no lookahead is needed to tell the
        // two apart.
        if (at_punct("{")) return parse_block(depth + 1);
        // `||` arrives as a single token; where an operand should start it means an empty
        // parameter list, not a logical or.
        if (at_punct("|") || at_punct("||")) return parse_closure(depth);
        fail_here(t.kind == Tok::Punct ? "Unexpected '" + t.text + "'" : "Expecting an expression");
    }

    NodePtr parse_ident(std::size_t depth) {
        const Token& t = cur();
        Position pos = t.pos;
        std::string w = t.text;
        if (w == "true" || w == "false") { advance(); return lit(pos, w == "true"); }
        if (w == "this") { advance(); return node(NK::This, pos); }
        if (w == "if") return parse_if(depth);
        if (w == "switch") return parse_switch(depth);
        if (w == "while" || w == "loop" || w == "do" || w == "for") return parse_loop(depth);
        // `global` passes as a namespace only directly before `::`; otherwise the keyword test
        // decides.
        bool global_ns = w == "global" && peek_tok(1).kind == Tok::Punct && peek_tok(1).text == "::";
        if (is_keyword(w) && !global_ns) fail_here("Unexpected '" + w + "'");
        advance();
        if (at_punct("(")) {
            auto n = node(NK::Call, pos);
            n->name = std::move(w);
            parse_args(*n, depth + 1);
            calls_.push_back(n.get());
            return n;
        }
        if (at_punct("::")) {
            advance();
            Position p2 = cur().pos;
            std::string member = expect_ident("a name");
            // Calls through a namespace are not added to calls_, so run does not bind them.
            if (at_punct("(")) {
                auto n = node(NK::NsCall, p2);
                n->name = std::move(member);
                n->keys.push_back(std::move(w));
                parse_args(*n, depth + 1);
                return n;
            }
            auto n = node(NK::NsVar, p2);
            n->name = std::move(member);
            n->keys.push_back(std::move(w));
            return n;
        }
        // Runs for eval texts too, although they get no slots, because it also records the
        // captures their closures need. An unknown name is no error here: its node is left without
        // a slot.
        bool known = resolve(frames_.size() - 1, w);
        auto n = node(NK::Var, pos);
        n->name = std::move(w);
        // an eval text runs on top of a frame the parser does not see
        if (known && !site_) assign_slot(*n);
        return n;
    }

    // The kids are the condition, the block and, if there is an `else`, a third that is either a
    // block or a nested If. Each `else if` therefore adds a level of depth.
    NodePtr parse_if(std::size_t depth) {
        Position pos = cur().pos;
        advance();
        auto n = node(NK::If, pos);
        n->kids.push_back(parse_expr(depth + 1));
        n->kids.push_back(parse_block(depth + 1));
        if (at_ident("else")) {
            advance();
            if (at_ident("if")) n->kids.push_back(parse_if(depth + 1));
            else n->kids.push_back(parse_block(depth + 1));
        }
        return n;
    }

    // The default case is the one without values. It takes no guard, and it has to be the single
    // last case.
    NodePtr parse_switch(std::size_t depth) {
        Position pos = cur().pos;
        advance();
        auto n = node(NK::Switch, pos);
        n->kids.push_back(parse_expr(depth + 1));
        expect("{");
        bool seen_default = false;
        while (!at_punct("}")) {
            SwitchCase c;
            if (at_ident("_")) {
                if (seen_default) fail_here("Duplicated default case");
                seen_default = true;
                advance();
            } else {
                if (seen_default) fail_here("The default case must be the last");
                for (;;) {
                    // With `1 | 2 => x` the `|` at 30 stays unread, so the case gets two values
                    // rather than one bitwise or. Parentheses allow a real `|` inside a value,
                    // since they restart at precedence 0.
                    c.values.push_back(parse_binary(31, depth + 1));  // above `|`
                    if (!at_punct("|")) break;
                    advance();
                }
                if (at_ident("if")) {
                    advance();
                    c.guard = parse_expr(depth + 1);
                }
            }
            expect("=>");
            if (at_punct("{")) c.body = parse_block(depth + 1);
            else c.body = parse_expr(depth + 1);
            n->cases.push_back(std::move(c));
            // The comma may be left out after a body that closed with a brace, and before the
            // brace that ends the switch.
            if (at_punct(",")) { advance(); continue; }
            if (last_was_brace_) continue;
            if (!at_punct("}")) fail_here("Expecting ','");
        }
        advance();
        last_was_brace_ = true;
        return n;
    }

    // Registers an anonymous function and returns a Closure node that points to it and lists the
    // captured names. Captures become leading parameters: `|x| x + a` yields a function of (a, x).
    // The body goes on with the surrounding depth count and limit, unlike a `fn` body.
    NodePtr parse_closure(std::size_t depth) {
        Position pos = cur().pos;
        Frame frame;
        frame.is_closure = true;
        std::vector<std::string> params;
        if (at_punct("||")) {
            advance();
        } else {
            advance();
            while (!at_punct("|")) {
                std::string p = expect_ident("a parameter name");
                params.push_back(p);
                frame.scopes.back().push_back(p);
                if (!at_punct(",")) break;
                advance();
            }
            expect("|");
        }
        frames_.push_back(std::move(frame));
        std::size_t saved_loops = loops_;
        loops_ = 0;
        NodePtr body = parse_expr(depth + 1);
        loops_ = saved_loops;
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        int captures = static_cast<int>(done.captures.size());
        // The number of captures is final only now. With two captures, local 0 moves to slot 2,
        // and capture 1, stored as -2, gets slot 1.
        for (auto [var, s] : done.pending_slots) var->slot = s >= 0 ? captures + s : -1 - s;
        auto def = std::make_unique<FnDef>();
        // The function count grows with each registration, which keeps the names of closures
        // within one AstData apart.
        def->name = "anon$" + (site_ ? site_->closure_tag : std::string()) + std::to_string(ast_.functions.size()) + "$" + std::to_string(pos.line) + "_" +
                    std::to_string(pos.column);
        def->is_anonymous = true;
        def->is_private = true;
        def->pos = pos;
        def->params = done.captures;
        for (auto& p : params) def->params.push_back(p);
        // A bare expression is wrapped, so that a closure's body is a Block just as a function's
        // is.
        if (body->kind != NK::Block) {
            auto b = node(NK::Block, body->pos);
            auto s = node(NK::ExprStmt, body->pos);
            s->kids.push_back(std::move(body));
            b->kids.push_back(std::move(s));
            body = std::move(b);
        }
        def->body = std::move(body);
        def->owner = &ast_;
        auto n = node(NK::Closure, pos);
        n->fn = def.get();
        n->keys = done.captures;
        ast_.by_name[def->name].push_back(def.get());
        ast_.functions.push_back(std::move(def));
        return n;
    }

    // Text parts become string literals; expression parts are tokenized and parsed on the spot.
    // They use the frames of the surrounding code, so a variable named in a template inside a
    // closure is captured as usual.
    NodePtr parse_template(std::size_t depth) {
        Token t = cur();
        advance();
        auto n = node(NK::Template, t.pos);
        for (auto& part : t.parts) {
            if (!part.is_expr) {
                n->kids.push_back(lit(t.pos, part.text));
                continue;
            }
            // The outer tokens wait in locals while the part's own are read, so a template within
            // an embedded expression simply repeats the swap one level down.
            auto saved_tokens = std::move(tokens_);
            auto saved_idx = idx_;
            tokens_ = tokenize(part.text, part.pos);
            idx_ = 0;
            auto e = parse_expr(depth + 1);
            // Tokens left over mean the part holds more than one expression.
            if (!at_eof()) fail_here("Expecting '}'");
            tokens_ = std::move(saved_tokens);
            idx_ = saved_idx;
            n->kids.push_back(std::move(e));
        }
        // An embedded expression may have ended on a brace, which says nothing about the statement
        // around the template.
        last_was_brace_ = false;
        return n;
    }

    // The tree and the limits are held by reference and must outlive the parser; parse_script
    // keeps both alive around it.
    AstData& ast_;
    const ParseLimits& limits_;
    // Null for an ordinary script, set for an eval text.
    const EvalSite* site_;
    std::vector<Token> tokens_;
    std::size_t idx_ = 0;
    bool last_was_brace_ = false;
    // run replaces this with the script limit, and parse_fn swaps in the function limit while it
    // reads a body.
    std::size_t max_depth_ = 256;
    std::size_t loops_ = 0;
    // Never empty during a parse: the constructor adds the top-level frame, and later frames are
    // popped when their body ends.
    std::vector<Frame> frames_;
    std::vector<Node*> calls_;
    std::uintptr_t stack_limit_ = 0;
};

}  // namespace

// On failure the partly filled tree is dropped and only the error is returned. Function
// definitions point back to the AstData through a plain owner pointer, so the tree has to stay
// alive as long as one of them is in use. Running out of memory while parsing is reported as a
// syntax error with a default position.
Result<std::shared_ptr<AstData>, SyntaxError> parse_script(std::string_view source, std::string name,
                                                           const ParseLimits& limits, const EvalSite* site) {
    auto ast = std::make_shared<AstData>();
    ast->name = std::move(name);
    try {
        Parser p(*ast, limits, site);
        p.run(source);
    } catch (ParseFailure& f) {
        return Err{std::move(f.error)};
    } catch (std::bad_alloc&) {
        return Err{SyntaxError{"Out of memory", {}}};
    }
    return ast;
}

}  // namespace corvane::rhai
