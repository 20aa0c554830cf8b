/*
 * Walks a parsed template in statement order and collects the names it reads while no enclosing
 * scope binds them. Statements open and close scopes and bind names, while expressions funnel each
 * Name node into one lookup that checks the scopes, then the environment's functions and globals.
 * The order of walking and binding within a statement decides the answer, because a name is judged
 * by what is bound at the moment it is read.
 */
#include "freevars.hpp"

#include <algorithm>
#include <set>

namespace corvane::jinja::detail {

namespace {

// Holds a reference to the Program and string views for bound names, so the Program must outlive
// the walker. Found names are copied into an ordered set, which makes the result sorted, unique
// and independent of the Program.
class Walker {
public:
    // The outermost scope is created here and stays for the whole walk, so bind always has a scope
    // to write to. Each later push needs its matching pop.
    explicit Walker(const Program& p) : p_(p) { scopes_.emplace_back(); }

    void body(Range r) {
        for (std::uint32_t i = 0; i < r.count; ++i) stmt(p_.bodies[r.first + i]);
    }

    std::vector<std::string> result() const { return {found_.begin(), found_.end()}; }

private:
    bool bound(std::string_view name) const {
        for (const auto& s : scopes_)
            if (std::find(s.begin(), s.end(), name) != s.end()) return true;
        return false;
    }
    void bind(std::string_view name) { scopes_.back().push_back(name); }
    void bind_targets(Range r) {
        for (std::uint32_t i = 0; i < r.count; ++i) bind(p_.names_list[r.first + i]);
    }
    void push() { scopes_.emplace_back(); }
    void pop() { scopes_.pop_back(); }

    void read(std::string_view name) {
        if (bound(name)) return;
        if (p_.env->find_function(name) || p_.env->find_global(name)) return;
        found_.emplace(name);
    }

    void args(Range r) {
        for (std::uint32_t i = 0; i < r.count; ++i) expr(p_.args[r.first + i].value);
    }

    void expr(NodeId id) {
        // Absent operands are stored as kNoNode, which lets a, b and c be walked without knowing
        // which of them a kind uses.
        if (id == kNoNode) return;
        const Expr& e = p_.exprs[id];
        switch (e.kind) {
            case ExprKind::Name: read(p_.names[e.sym]); return;
            case ExprKind::Const:
            case ExprKind::BlockInput: return;
            default: break;
        }
        expr(e.a);
        expr(e.b);
        expr(e.c);
        switch (e.kind) {
            case ExprKind::List:
            case ExprKind::Tuple:
            case ExprKind::Dict:
            case ExprKind::Slice:
                for (std::uint32_t i = 0; i < e.range.count; ++i) expr(p_.lists[e.range.first + i]);
                break;
            case ExprKind::Filter:
            case ExprKind::Test:
            case ExprKind::Call: args(e.range); break;
            case ExprKind::Compare:
                for (std::uint32_t i = 0; i < e.range.count; ++i) expr(p_.compares[e.range.first + i].operand);
                break;
            default: break;
        }
    }

    // Defaults are walked in order, each before its own parameter is bound. With parameters a and
    // b=a, the a in the default is bound; with b=a and then a, it counts as free.
    void macro_scope(const Stmt& s) {
        push();
        bind("varargs");
        bind("kwargs");
        bind("caller");
        for (std::uint32_t i = 0; i < s.params.count; ++i) {
            const Param& prm = p_.params[s.params.first + i];
            expr(prm.default_value);
            bind(prm.name);
        }
        body(s.body);
        pop();
    }

    void stmt(NodeId id) {
        const Stmt& s = p_.stmts[id];
        switch (s.kind) {
            case StmtKind::Text:
            case StmtKind::Break:
            case StmtKind::Continue: return;
            case StmtKind::Print:
            case StmtKind::Include: expr(s.expr); return;
            // Conditions are read in the surrounding scope, while each branch body gets its own,
            // so a name set in one branch is unbound in the next.
            case StmtKind::If:
                for (std::uint32_t i = 0; i < s.params.count; ++i) {
                    const Branch& b = p_.branches[s.params.first + i];
                    expr(b.cond);
                    push();
                    body(b.body);
                    pop();
                }
                push();
                body(s.else_body);
                pop();
                return;
            case StmtKind::For:
                // The iterable is walked before the targets are bound, so "for x in x" reports x.
                // The loop's condition can see the targets and "loop", but the else body cannot.
                expr(s.expr);
                push();
                bind_targets(s.targets);
                bind("loop");
                expr(s.cond);
                body(s.body);
                pop();
                push();
                body(s.else_body);
                pop();
                return;
            case StmtKind::Set:
                // The value comes before the binding, so "set x = x + 1" reports x unless it was
                // bound earlier. When cond is present, it is walked as a read and no name is
                // bound.
                expr(s.expr);
                if (s.cond != kNoNode) expr(s.cond);
                else bind_targets(s.targets);
                return;
            case StmtKind::SetBlock:
                push();
                body(s.body);
                pop();
                expr(s.expr);
                bind_targets(s.targets);
                return;
            case StmtKind::Macro:
                // Binding the macro's name first keeps a recursive call from being reported. The
                // body is walked at its definition, so an outer name that is set further down
                // still counts as free.
                bind(s.text);
                macro_scope(s);
                return;
            case StmtKind::CallBlock:
                macro_scope(s);
                expr(s.expr);
                return;
            case StmtKind::FilterBlock:
                push();
                body(s.body);
                pop();
                expr(s.expr);
                return;
            case StmtKind::With:
                // All values are walked before any name is bound, so in "with a=1, b=a" the second
                // a refers to the outer scope.
                for (std::uint32_t i = 0; i < s.params.count; ++i) expr(p_.params[s.params.first + i].default_value);
                push();
                for (std::uint32_t i = 0; i < s.params.count; ++i) bind(p_.params[s.params.first + i].name);
                body(s.body);
                pop();
                return;
            case StmtKind::Block:
                push();
                body(s.body);
                pop();
                return;
        }
    }

    const Program& p_;
    std::vector<std::vector<std::string_view>> scopes_;
    std::set<std::string, std::less<>> found_;
};

}  // namespace

std::vector<std::string> free_variables(const Program& program) {
    Walker w(program);
    w.body(program.root);
    return w.result();
}

}  // namespace corvane::jinja::detail
