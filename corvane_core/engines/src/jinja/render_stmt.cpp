// Statements.
#include "corvane/jinja/environment.hpp"

#include <fmt/format.h>

#include "ops.hpp"
#include "renderer.hpp"
#include "stack_guard.hpp"

namespace corvane::jinja::detail {

Renderer::Renderer(const Program& program, const Context& context) : p_(program), ctx_(context) {}

// Sets up the root frame and the output target that the exec methods rely on, then runs the root
// body. On an error the partial output is dropped and only the recorded error is returned.
Result<std::string, Error> Renderer::run() {
    std::string out;
    // Reserves one and a half times the source size plus 16, so 1000 bytes of template reserve
    // 1516 and typical output needs few reallocations.
    out.reserve(p_.source.size() + p_.source.size() / 2 + 16);
    frame_ = std::make_shared<Frame>();
    out_ = &out;
    const Flow flow = exec_body(p_.root);
    frame_.reset();
    if (flow == Flow::Error) return Err{std::move(error_)};
    return out;
}

// Keeps the first error and ignores later ones. The line and template name are filled in only when
// empty, so an error located deeper keeps its own position. The result is false in every case,
// which lets callers write `return fail(...)`.
bool Renderer::fail(Error e, std::uint32_t line) {
    if (failed_) return false;
    failed_ = true;
    if (e.line == 0) e.line = line;
    if (e.name.empty()) e.name = p_.name;
    error_ = std::move(e);
    return false;
}

bool Renderer::enter(std::uint32_t line) {
    // Counted before the checks, because the DepthScope destructor calls leave() even when entry
    // was refused.
    ++depth_;
    if (depth_ > kMaxNesting + 8)
        return fail_kind(ErrorKind::RecursionLimit,
                         "nesting of statements, expressions and macro calls exceeds " + std::to_string(kMaxNesting),
                         line);
    // The level count says nothing about bytes, and a thread with a small stack may run out before
    // the limit is reached.
    if (!stack_has_room())
        return fail_kind(ErrorKind::RecursionLimit, "nesting too deep for this thread's stack", line);
    return true;
}

bool Renderer::check_value(const Value& v, std::uint32_t line) {
    if (v.depth() > kMaxNesting)
        return fail_kind(ErrorKind::RecursionLimit, "value nested more than " + std::to_string(kMaxNesting) +
                                                        " levels deep", line);
    return true;
}

Renderer::Flow Renderer::exec_body(Range body) {
    // Must come first, since the next line reads the first statement of the body to get a line
    // number.
    if (body.count == 0) return Flow::Normal;
    DepthScope depth(*this, p_.stmts[p_.bodies[body.first]].line);
    if (!depth.ok) return Flow::Error;
    for (std::uint32_t i = 0; i < body.count; ++i) {
        const Flow f = exec(p_.bodies[body.first + i]);
        // Break and Continue travel up this way to the nearest exec_for, and Error travels up to
        // run().
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// Collects the body's output in text instead of the current target. A result of false means an
// error is recorded and text may be incomplete.
bool Renderer::render_body_to(Range body, std::string& text) {
    OutputScope scope(*this, text);
    return exec_body(body) != Flow::Error;
}

Renderer::Flow Renderer::exec(NodeId id) {
    const Stmt& s = p_.stmts[id];
    switch (s.kind) {
        case StmtKind::Text: out_->append(s.text); return Flow::Normal;
        case StmtKind::Print: {
            Value v;
            if (!eval(s.expr, v)) return Flow::Error;
            v.append_display(*out_);
            return Flow::Normal;
        }
        case StmtKind::If: return exec_if(s);
        case StmtKind::For: {
            Value iterable;
            if (!eval(s.expr, iterable)) return Flow::Error;
            return exec_for(s, iterable, 1);
        }
        case StmtKind::Set: return exec_set(s);
        case StmtKind::SetBlock: return exec_set_block(s);
        case StmtKind::Macro:
            // Defining a macro only binds its name; the body does not run yet. The macro gets a
            // weak reference to the frame that is about to hold it, because a strong one would
            // form a cycle.
            frame_->set(s.text, Value::object(std::make_shared<MacroObject>(p_, id, frame_)));
            return Flow::Normal;
        case StmtKind::CallBlock: return exec_call_block(id, s);
        case StmtKind::FilterBlock: return exec_filter_block(s);
        case StmtKind::With: return exec_with(s);
        case StmtKind::Break: return Flow::Break;
        case StmtKind::Continue: return Flow::Continue;
        // No template is loaded. The name is evaluated even when missing templates are ignored, so
        // an error in that expression still ends the render.
        case StmtKind::Include: {
            Value name;
            if (!eval(s.expr, name)) return Flow::Error;
            if (s.flag) return Flow::Normal;  // ignore missing
            fail_kind(ErrorKind::TemplateNotFound,
                      fmt::format("'{}' (templates cannot {} other templates here)", name.to_display(), s.text), s.line);
            return Flow::Error;
        }
        // Runs in place without a frame of its own, so variables set inside remain visible
        // afterwards.
        case StmtKind::Block: return exec_body(s.body);
    }
    return Flow::Normal;
}

// Runs the first branch whose condition is truthy and leaves later conditions unevaluated. No
// frame is opened, so a `set` inside an `if` changes the surrounding scope.
Renderer::Flow Renderer::exec_if(const Stmt& s) {
    for (std::uint32_t i = 0; i < s.params.count; ++i) {
        const Branch& b = p_.branches[s.params.first + i];
        Value cond;
        if (!eval(b.cond, cond)) return Flow::Error;
        if (cond.truthy()) return exec_body(b.body);
    }
    return exec_body(s.else_body);
}

// A single target takes the whole value, even a list. Several targets unpack it: `a, b` accepts
// [1, 2], but [1, 2, 3] fails with "expected 2, got 3". The count is checked before the first
// assignment, so a failure leaves the frame unchanged.
bool Renderer::assign_targets(Range targets, const Value& value, std::uint32_t line) {
    if (targets.count == 1) {
        frame_->set(p_.names_list[targets.first], value);
        return true;
    }
    std::vector<Value> parts;
    if (value.is_list()) {
        parts = value.as_list().items;
    } else {
        auto items = Items::of(value);
        // Undefined is refused explicitly, whatever Items::of makes of it.
        if (!items || value.is_undefined())
            return fail_kind(ErrorKind::InvalidOperation,
                             "cannot unpack a '" + std::string(value.type_name()) + "' value", line);
        parts = items->get();
    }
    if (parts.size() != targets.count)
        return fail_kind(ErrorKind::InvalidOperation,
                         (parts.size() > targets.count ? "too many values to unpack (expected "
                                                       : "not enough values to unpack (expected ") +
                             std::to_string(targets.count) + ", got " + std::to_string(parts.size()) + ")",
                         line);
    for (std::uint32_t i = 0; i < targets.count; ++i) frame_->set(p_.names_list[targets.first + i], parts[i]);
    return true;
}

// The filter, the body and the else part share one new frame. It is cleared before each item, so a
// variable set in the body does not reach the next round or the code after the loop; a namespace
// object does carry values across.
Renderer::Flow Renderer::exec_for(const Stmt& s, const Value& iterable, std::size_t loop_depth) {
    auto items = Items::of(iterable);
    if (!items) {
        fail(std::move(items.error()), s.line);
        return Flow::Error;
    }
    FrameScope scope(*this, frame_);
    // The `if` filter runs before the loop variables are known, so
    // loop.length and friends count only the kept items.
    std::vector<Value> kept;
    // Points into items or kept. Both are locals that outlive the loop below.
    const std::vector<Value>* list = &items->get();
    if (s.cond != kNoNode) {
        for (const auto& item : items->get()) {
            // Only the targets are bound during filtering. The name `loop` therefore resolves to
            // an enclosing loop, if there is one.
            frame_->vars.clear();
            if (!assign_targets(s.targets, item, s.line)) return Flow::Error;
            Value keep;
            if (!eval(s.cond, keep)) return Flow::Error;
            if (keep.truthy()) kept.push_back(item);
        }
        list = &kept;
    }
    if (list->empty()) {
        // Drops the targets left by the last filtered item, so the else part does not see them.
        frame_->vars.clear();
        return exec_body(s.else_body);
    }
    // The statement's id is computed from its address, so s has to be the element inside p_.stmts
    // and not a copy.
    auto loop = std::make_shared<LoopObject>(list, loop_depth, static_cast<NodeId>(&s - p_.stmts.data()), s.flag);
    const Value loop_value = Value::object(loop);
    Flow result = Flow::Normal;
    for (std::size_t i = 0; i < list->size(); ++i) {
        frame_->vars.clear();
        frame_->vars.emplace_back("loop", loop_value);
        loop->set_index(i);
        if (!assign_targets(s.targets, (*list)[i], s.line)) {
            result = Flow::Error;
            break;
        }
        const Flow f = exec_body(s.body);
        if (f == Flow::Error) {
            result = Flow::Error;
            break;
        }
        // Break ends the loop with result still Normal, so it does not reach an outer loop.
        // Continue needs no test, as it simply leads to the next item.
        if (f == Flow::Break) break;
    }
    // Templates can store the loop object somewhere that outlives this call, while the item list
    // is local. Errors in the loop therefore use break instead of return, so that this line is
    // reached.
    loop->finish();
    return result;
}

Renderer::Flow Renderer::exec_set(const Stmt& s) {
    Value v;
    if (!eval(s.expr, v)) return Flow::Error;
    // With an attribute target such as `ns.x`, s.cond holds the expression for the object and
    // s.text the attribute name.
    if (s.cond != kNoNode) {  // namespace attribute
        Value target;
        if (!eval(s.cond, target)) return Flow::Error;
        if (!target.is_object() || target.as_object().type_name() != "namespace") {
            fail_kind(ErrorKind::InvalidOperation, "cannot assign attribute on a '" +
                                                       std::string(target.type_name()) + "' value; use a namespace",
                      s.line);
            return Flow::Error;
        }
        auto r = target.as_object().set_attr(s.text, std::move(v));
        if (!r) {
            fail(std::move(r.error()), s.line);
            return Flow::Error;
        }
        return Flow::Normal;
    }
    return assign_targets(s.targets, v, s.line) ? Flow::Normal : Flow::Error;
}

// The body runs in the current frame, so variables set inside it stay visible, unlike in a filter
// block.
Renderer::Flow Renderer::exec_set_block(const Stmt& s) {
    std::string text;
    if (!render_body_to(s.body, text)) return Flow::Error;
    Value v(std::move(text));
    if (s.expr != kNoNode) {
        Value saved = std::move(block_input_);
        block_input_ = std::move(v);
        Value filtered;
        const bool ok = eval(s.expr, filtered);
        // Restored before ok is checked, so it happens on failure too. The filter expression can
        // call a macro that captures a block of its own, which is why the old value is saved.
        block_input_ = std::move(saved);
        if (!ok) return Flow::Error;
        v = std::move(filtered);
    }
    frame_->set(p_.names_list[s.targets.first], std::move(v));
    return Flow::Normal;
}

// Wraps the block's body in a macro object and passes it to the called macro as `caller`.
// eval_call is used directly because eval() would pass no caller, so s.expr must be a call node.
Renderer::Flow Renderer::exec_call_block(NodeId id, const Stmt& s) {
    const Value caller = Value::object(std::make_shared<MacroObject>(p_, id, frame_));
    Value result;
    if (!eval_call(p_.exprs[s.expr], result, &caller)) return Flow::Error;
    result.append_display(*out_);
    return Flow::Normal;
}

Renderer::Flow Renderer::exec_filter_block(const Stmt& s) {
    std::string text;
    {
        // This frame ends before the filter expression is evaluated, so filter arguments cannot
        // see variables set in the body.
        FrameScope scope(*this, frame_);
        if (!render_body_to(s.body, text)) return Flow::Error;
    }
    Value saved = std::move(block_input_);
    block_input_ = Value(std::move(text));
    Value filtered;
    const bool ok = eval(s.expr, filtered);
    block_input_ = std::move(saved);
    if (!ok) return Flow::Error;
    filtered.append_display(*out_);
    return Flow::Normal;
}

// All values are computed before the new frame opens. In `with a = 1, b = a`, b therefore gets the
// outer a and not 1.
Renderer::Flow Renderer::exec_with(const Stmt& s) {
    std::vector<Value> values;
    values.reserve(s.params.count);
    for (std::uint32_t i = 0; i < s.params.count; ++i) {
        Value v;
        if (!eval(p_.params[s.params.first + i].default_value, v)) return Flow::Error;
        values.push_back(std::move(v));
    }
    FrameScope scope(*this, frame_);
    for (std::uint32_t i = 0; i < s.params.count; ++i) frame_->set(p_.params[s.params.first + i].name, values[i]);
    return exec_body(s.body);
}

}  // namespace corvane::jinja::detail
