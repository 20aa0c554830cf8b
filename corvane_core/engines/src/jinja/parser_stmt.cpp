// Statements: text, print tags and the block tags.
#include "parser.hpp"

#include <fmt/format.h>

namespace corvane::jinja::detail {

// Turns the token stream into the flat tables of p_: statements in stmts, and lists of children as
// ranges over bodies, branches, params and names_list. run parses the root body; parse_body
// collects statements and hands block tags to parse_statement, which picks a sub-parser by tag
// name, and most of those call parse_body again for their contents. Sub-parsers fill a Stmt and
// return false on failure, which unwinds to run, where the stored error_ is returned. The token
// cursor is shared by all of them, so each must leave it exactly where its caller expects it.
Result<void, Error> Parser::run() {
    Range root;
    if (!parse_body({}, root, {}) || failed_) {
        Error e = error_;
        return Err{std::move(e)};
    }
    p_.root = root;
    return {};
}

bool Parser::expect_block_end() {
    if (cur().type == Tok::BlockEnd) {
        advance();
        return true;
    }
    return fail("expected end of statement block, got " + describe(cur()));
}

// Returns the index of the new entry as its id. Ids are handed out in order of completion, so a
// nested statement has a lower id than the one that contains it.
NodeId Parser::add_stmt(Stmt s) {
    p_.stmts.push_back(s);
    return static_cast<NodeId>(p_.stmts.size() - 1);
}

namespace {

// Quotes the tags for an error message. With three tags the second gets a comma and the last gets
// "or", as in 'elif', 'else' or 'endif'.
std::string tag_list(std::initializer_list<std::string_view> tags) {
    std::string out;
    std::size_t i = 0;
    for (auto t : tags) {
        if (i > 0) out += i + 1 == tags.size() ? " or " : ", ";
        out += "'";
        out += t;
        out += "'";
        ++i;
    }
    return out;
}

// Separates a closing or branch tag in the wrong place, reported as unexpected, from a name that
// is no tag at all, reported as unknown. Anything starting with "end" counts as the former.
bool is_end_like(std::string_view name) {
    return name.substr(0, 3) == "end" || name == "else" || name == "elif";
}

}  // namespace

// Parses statements until one of end_tags, or until end of input when end_tags is empty, and
// writes the children's range to out. On a match the cursor stays on the tag's name, unconsumed,
// so the caller can tell which tag ended the body.
bool Parser::parse_body(std::initializer_list<std::string_view> end_tags, Range& out, std::string_view open_tag) {
    DepthGuard guard(*this);
    if (!guard.ok) return false;
    // Ids are gathered locally because nested bodies append to p_.bodies while this one is still
    // open. For a{% if x %}b{% endif %}c the ids are a=0, b=1, if=2, c=3; the inner body is stored
    // first, so bodies becomes 1,0,2,3 and the root range starts at 1 with count 3.
    std::vector<NodeId> items;
    while (true) {
        const Token& t = cur();
        if (t.type == Tok::Eof) {
            // Only a body without end tags, such as the root, may finish here; for others the
            // block was left open.
            if (end_tags.size() == 0) break;
            return fail("unexpected end of template, expected " + tag_list(end_tags) + " to close '" +
                        std::string(open_tag) + "'");
        }
        if (t.type == Tok::Data) {
            Stmt s;
            s.kind = StmtKind::Text;
            s.line = t.line;
            s.text = t.text;
            items.push_back(add_stmt(s));
            advance();
            continue;
        }
        if (t.type == Tok::VarBegin) {
            const std::uint32_t line = t.line;
            advance();
            NodeId e = parse_tuple();
            if (e == kNoNode) return false;
            if (cur().type != Tok::VarEnd) return fail("expected end of print statement, got " + describe(cur()));
            advance();
            Stmt s;
            s.kind = StmtKind::Print;
            s.line = line;
            s.expr = e;
            items.push_back(add_stmt(s));
            continue;
        }
        if (t.type == Tok::BlockBegin) {
            // End tags are checked before parse_statement sees the name. That is why "else" can
            // close an if body here, while the same word elsewhere reaches parse_statement and is
            // rejected.
            const Token& name = look(1);
            if (name.type == Tok::Name) {
                for (auto tag : end_tags)
                    if (name.text == tag) {
                        advance();  // positioned on the tag name
                        out = {static_cast<std::uint32_t>(p_.bodies.size()), static_cast<std::uint32_t>(items.size())};
                        p_.bodies.insert(p_.bodies.end(), items.begin(), items.end());
                        return true;
                    }
            }
            advance();
            NodeId s = parse_statement();
            if (s == kNoNode) return false;
            items.push_back(s);
            continue;
        }
        return fail("unexpected " + describe(t));
    }
    out = {static_cast<std::uint32_t>(p_.bodies.size()), static_cast<std::uint32_t>(items.size())};
    p_.bodies.insert(p_.bodies.end(), items.begin(), items.end());
    return true;
}

// Consumes the closing tag's name and the block end after it. Callers use it once parse_body has
// stopped at that tag.
bool Parser::end_tag(std::string_view tag) {
    // positioned on the end tag's name
    if (!at_name(tag)) return fail("expected '" + std::string(tag) + "', got " + describe(cur()));
    advance();
    return expect_block_end();
}

// Expects the cursor just after the block opening and returns the id of the stored statement, or
// kNoNode after a failure.
NodeId Parser::parse_statement() {
    const Token& t = cur();
    if (t.type != Tok::Name) {
        fail("expected a tag name, got " + describe(t));
        return kNoNode;
    }
    const std::string_view tag = t.text;
    Stmt s;
    // Taken before the sub-parser moves on, so the statement, and the tag errors below that pass
    // s.line, point at the opening tag.
    s.line = t.line;
    advance();
    bool ok;
    if (tag == "if") ok = parse_if(s);
    else if (tag == "for") ok = parse_for(s);
    else if (tag == "set") ok = parse_set(s);
    else if (tag == "macro") ok = parse_macro(s);
    else if (tag == "call") ok = parse_call_block(s);
    else if (tag == "filter") ok = parse_filter_block(s);
    else if (tag == "with") ok = parse_with(s);
    else if (tag == "block") ok = parse_block(s);
    else if (tag == "include" || tag == "import" || tag == "from" || tag == "extends") ok = parse_include(s, tag);
    else if (tag == "break" || tag == "continue") {
        // loop_depth_ counts the for bodies open around this point within the current macro or
        // call body, so zero means there is nothing to leave or continue.
        if (loop_depth_ == 0) {
            fail(fmt::format("'{}' outside of a loop", tag), s.line);
            return kNoNode;
        }
        s.kind = tag == "break" ? StmtKind::Break : StmtKind::Continue;
        ok = expect_block_end();
    } else if (is_end_like(tag)) {
        fail("unexpected '" + std::string(tag) + "'", s.line);
        return kNoNode;
    } else {
        fail("unknown tag '" + std::string(tag) + "'", s.line);
        return kNoNode;
    }
    if (!ok) return kNoNode;
    // Stored only once complete: s is a local, so growth of p_.stmts during nested parsing cannot
    // invalidate it.
    return add_stmt(s);
}

// Each turn of the loop reads one condition and its body; "elif" starts another turn. An
// if/elif/else gives two branches, with the last part in else_body.
bool Parser::parse_if(Stmt& s) {
    s.kind = StmtKind::If;
    std::vector<Branch> branches;
    while (true) {
        Branch b;
        b.cond = parse_tuple(false);
        if (b.cond == kNoNode || !expect_block_end()) return false;
        if (!parse_body({"elif", "else", "endif"}, b.body, "if")) return false;
        branches.push_back(b);
        if (skip_name("elif")) continue;
        if (skip_name("else")) {
            if (!expect_block_end()) return false;
            // Only "endif" is accepted from here, so an "elif" or second "else" after "else" is an
            // error.
            if (!parse_body({"endif"}, s.else_body, "if")) return false;
        }
        break;
    }
    // For an if statement, params is a range over p_.branches, not p_.params. Nested ifs have
    // already added theirs, so the local list goes in as one unbroken run.
    s.params = {static_cast<std::uint32_t>(p_.branches.size()), static_cast<std::uint32_t>(branches.size())};
    p_.branches.insert(p_.branches.end(), branches.begin(), branches.end());
    return end_tag("endif");
}

// Reads one or more comma-separated names, optionally in parentheses, as used by both for and set.
// Parentheses must be closed if opened.
bool Parser::parse_assign_targets(Range& out) {
    std::vector<std::string_view> names;
    const bool parens = skip_op(Op::LParen);
    while (true) {
        if (cur().type != Tok::Name) return fail("expected a name to assign to, got " + describe(cur()));
        const std::string_view n = cur().text;
        // "in" is refused as a name because it separates the targets from the iterable in a for
        // tag.
        if (n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None" || n == "in")
            return fail("cannot assign to '" + std::string(n) + "'");
        names.push_back(n);
        advance();
        if (!skip_op(Op::Comma)) break;
        // Testing for "in" keeps a comma directly before it, as in "for a, in rows", from reading
        // the keyword as another target.
        if (!(cur().type == Tok::Name) || at_name("in")) break;  // trailing comma
    }
    if (parens && !expect_op(Op::RParen)) return false;
    out = {static_cast<std::uint32_t>(p_.names_list.size()), static_cast<std::uint32_t>(names.size())};
    p_.names_list.insert(p_.names_list.end(), names.begin(), names.end());
    return true;
}

// Reads targets, iterable, optional condition and optional "recursive" in that fixed order, then
// the body and an optional else part.
bool Parser::parse_for(Stmt& s) {
    s.kind = StmtKind::For;
    if (!parse_assign_targets(s.targets)) return false;
    if (!skip_name("in")) return fail("expected 'in', got " + describe(cur()));
    s.expr = parse_tuple(false);
    if (s.expr == kNoNode) return false;
    if (skip_name("if")) {
        s.cond = parse_expression();
        if (s.cond == kNoNode) return false;
    }
    s.flag = skip_name("recursive");
    if (!expect_block_end()) return false;
    // Raised for the loop body alone and lowered again even when it fails. The else part is parsed
    // outside the count, so a break there is valid only if another loop encloses this one.
    ++loop_depth_;
    const bool body_ok = parse_body({"endfor", "else"}, s.body, "for");
    --loop_depth_;
    if (!body_ok) return false;
    if (skip_name("else")) {
        if (!expect_block_end()) return false;
        if (!parse_body({"endfor"}, s.else_body, "for")) return false;
    }
    return end_tag("endfor");
}

// Handles three forms: an attribute assignment, a plain assignment with '=', and a block whose
// body supplies the value. The first is recognised by looking ahead over name, dot, name.
bool Parser::parse_set(Stmt& s) {
    s.kind = StmtKind::Set;
    // Namespace attribute: {% set ns.attr = value %}
    if (cur().type == Tok::Name && look(1).type == Tok::Op && look(1).op == Op::Dot && look(2).type == Tok::Name) {
        Expr e;
        e.kind = ExprKind::Name;
        e.line = cur().line;
        e.sym = intern_name(cur().text);
        note_name_use(cur().text);
        // In this form cond holds the expression for the object and text the attribute name;
        // targets is not filled. For "ns.count = 1", cond is ns and text is count.
        s.cond = add_expr(e);
        if (s.cond == kNoNode) return false;
        advance();
        advance();
        s.text = cur().text;
        advance();
        if (!expect_op(Op::Assign)) return false;
        s.expr = parse_tuple();
        return s.expr != kNoNode && expect_block_end();
    }
    if (!parse_assign_targets(s.targets)) return false;
    if (skip_op(Op::Assign)) {
        s.expr = parse_tuple();
        return s.expr != kNoNode && expect_block_end();
    }
    // Block assignment: {% set name | filters %}...{% endset %}
    if (s.targets.count != 1) return fail("a block assignment takes one name");
    // No '=' followed the name, so the kind changes from Set to SetBlock, and expr now holds the
    // optional filter chain instead of the value.
    s.kind = StmtKind::SetBlock;
    if (at_op(Op::Pipe)) {
        Expr input;
        // BlockInput is a leaf standing for the rendered body. Each filter takes the previous node
        // as input, so "x | trim | upper" becomes upper applied to trim applied to the body.
        input.kind = ExprKind::BlockInput;
        input.line = cur().line;
        NodeId node = add_expr(input);
        while (node != kNoNode && skip_op(Op::Pipe)) node = parse_filter(node);
        if (node == kNoNode) return false;
        s.expr = node;
    }
    if (!expect_block_end()) return false;
    if (!parse_body({"endset"}, s.body, "set")) return false;
    return end_tag("endset");
}

// Reads a parenthesised parameter list; an empty list and a trailing comma are both accepted.
bool Parser::parse_params(Range& out) {
    std::vector<Param> params;
    if (!expect_op(Op::LParen)) return false;
    while (!at_op(Op::RParen)) {
        if (!params.empty() && !expect_op(Op::Comma)) return false;
        if (at_op(Op::RParen)) break;
        if (cur().type != Tok::Name) return fail("expected a parameter name, got " + describe(cur()));
        Param prm;
        prm.name = cur().text;
        advance();
        if (skip_op(Op::Assign)) {
            prm.default_value = parse_expression();
            // Checking the last parameter is enough: once one has a default, each later one must
            // have one too, so (a, b=1) passes and (a=1, b) fails.
            if (prm.default_value == kNoNode) return false;
        } else if (!params.empty() && params.back().default_value != kNoNode) {
            return fail("parameter without a default after a parameter with one");
        }
        params.push_back(prm);
    }
    advance();
    out = {static_cast<std::uint32_t>(p_.params.size()), static_cast<std::uint32_t>(params.size())};
    p_.params.insert(p_.params.end(), params.begin(), params.end());
    return true;
}

bool Parser::parse_macro(Stmt& s) {
    s.kind = StmtKind::Macro;
    if (cur().type != Tok::Name) return fail("expected a macro name, got " + describe(cur()));
    s.text = cur().text;
    advance();
    if (!parse_params(s.params) || !expect_block_end()) return false;
    // A macro body does not run as part of the loop around its definition, so the count restarts
    // at zero and a break inside needs a loop of its own. The old count is put back before the
    // result is tested.
    const std::size_t saved_loops = loop_depth_;
    loop_depth_ = 0;
    // One entry per open macro or call body, so names used in a nested macro are not charged to
    // the outer one. The parameters were parsed before this push.
    macro_flags_.push_back(0);
    const bool ok = parse_body({"endmacro"}, s.body, "macro");
    const std::uint8_t flags = macro_flags_.back();
    macro_flags_.pop_back();
    loop_depth_ = saved_loops;
    if (!ok) return false;
    s.uses_caller = flags & 1;
    s.uses_varargs = flags & 2;
    s.uses_kwargs = flags & 4;
    if (!at_name("endmacro")) return fail("expected 'endmacro'");
    advance();
    // The name may be repeated after "endmacro", but only if it matches; another name is left for
    // expect_block_end to reject.
    if (cur().type == Tok::Name && cur().text == s.text) advance();
    return expect_block_end();
}

// The body is treated like that of an unnamed macro, with its own parameters, loop count and
// flags; expr is the call that receives it.
bool Parser::parse_call_block(Stmt& s) {
    s.kind = StmtKind::CallBlock;
    if (at_op(Op::LParen)) {
        if (!parse_params(s.params)) return false;
    }
    s.expr = parse_expression();
    if (s.expr == kNoNode) return false;
    // The outermost node must be the call itself, so an expression that merely contains a call is
    // refused.
    if (p_.exprs[s.expr].kind != ExprKind::Call) return fail("expected a call after 'call'");
    if (!expect_block_end()) return false;
    const std::size_t saved_loops = loop_depth_;
    loop_depth_ = 0;
    macro_flags_.push_back(0);
    const bool ok = parse_body({"endcall"}, s.body, "call");
    const std::uint8_t flags = macro_flags_.back();
    macro_flags_.pop_back();
    loop_depth_ = saved_loops;
    if (!ok) return false;
    s.uses_caller = flags & 1;
    s.uses_varargs = flags & 2;
    s.uses_kwargs = flags & 4;
    return end_tag("endcall");
}

// Builds the same kind of chain as a block assignment, except that the first filter is required
// and has no pipe before it.
bool Parser::parse_filter_block(Stmt& s) {
    s.kind = StmtKind::FilterBlock;
    Expr input;
    input.kind = ExprKind::BlockInput;
    input.line = cur().line;
    NodeId node = add_expr(input);
    if (node == kNoNode) return false;
    node = parse_filter(node);
    while (node != kNoNode && skip_op(Op::Pipe)) node = parse_filter(node);
    if (node == kNoNode) return false;
    s.expr = node;
    if (!expect_block_end()) return false;
    if (!parse_body({"endfilter"}, s.body, "filter")) return false;
    return end_tag("endfilter");
}

// Reuses Param for assignments: name is the variable and default_value its value. An empty list is
// allowed, but a comma must be followed by another assignment.
bool Parser::parse_with(Stmt& s) {
    s.kind = StmtKind::With;
    std::vector<Param> assigns;
    while (cur().type != Tok::BlockEnd) {
        if (!assigns.empty() && !expect_op(Op::Comma)) return false;
        if (cur().type != Tok::Name) return fail("expected a name to assign to, got " + describe(cur()));
        Param prm;
        prm.name = cur().text;
        advance();
        if (!expect_op(Op::Assign)) return false;
        prm.default_value = parse_expression();
        if (prm.default_value == kNoNode) return false;
        assigns.push_back(prm);
    }
    advance();
    s.params = {static_cast<std::uint32_t>(p_.params.size()), static_cast<std::uint32_t>(assigns.size())};
    p_.params.insert(p_.params.end(), assigns.begin(), assigns.end());
    if (!parse_body({"endwith"}, s.body, "with")) return false;
    return end_tag("endwith");
}

bool Parser::parse_block(Stmt& s) {
    s.kind = StmtKind::Block;
    if (cur().type != Tok::Name) return fail("expected a block name, got " + describe(cur()));
    s.text = cur().text;
    advance();
    while (at_name("scoped") || at_name("required")) advance();
    if (!expect_block_end()) return false;
    if (!parse_body({"endblock"}, s.body, "block")) return false;
    // parse_body was given one end tag, so success means the cursor is on "endblock" and its name
    // needs no check.
    advance();
    if (cur().type == Tok::Name) advance();
    return expect_block_end();
}

// Four tags share the Include kind; text keeps the tag's own name so they can be told apart, and
// expr is the template expression.
bool Parser::parse_include(Stmt& s, std::string_view tag) {
    s.kind = StmtKind::Include;
    s.text = tag;
    s.expr = parse_expression();
    if (s.expr == kNoNode) return false;
    if (tag == "include" && at_name("ignore") && look(1).type == Tok::Name && look(1).text == "missing") {
        advance();
        advance();
        s.flag = true;
    }
    // The rest (`with context`, `as name`, `import a, b`) is not needed
    // without a loader; skip to the end of the tag.
    while (cur().type != Tok::BlockEnd && cur().type != Tok::Eof) advance();
    return expect_block_end();
}

}  // namespace corvane::jinja::detail
