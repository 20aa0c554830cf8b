/*
 * Runs a parsed template by recursion: exec methods carry out statements and append text to the
 * current output, and eval methods compute expression values into an out parameter. run() must set
 * up the root frame and the output before either kind is used. An error is stored once by fail(),
 * then travels up as false from eval methods and as Flow::Error from exec methods until run()
 * returns it. Variables live in a chain of frames. Small scope structs swap the current frame,
 * output or depth and put it back on every exit. Macros and loops are objects that templates can
 * hold as values.
 */
#pragma once
// Walks a Program and writes its output. One Renderer per render call; the
// program and the context are only read. Recursion (nested statements,
// expressions, macro calls) is counted against kMaxNesting.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/state.hpp"

namespace corvane::jinja::detail {

// One scope of variables. Names point into the program or are literals.
struct Frame {
    // Inner frames own outer ones, so an enclosing scope lives at least as long as the scopes
    // opened inside it.
    std::shared_ptr<Frame> parent;
    std::vector<std::pair<std::string_view, Value>> vars;

    // Looks in this frame only; Renderer::lookup walks the chain. The pointer is valid until the
    // next new variable, which may move the vector.
    Value* find(std::string_view name) {
        for (auto& [k, v] : vars)
            if (k == name) return &v;
        return nullptr;
    }
    // Writes to this frame only, so assigning a name from an outer scope hides that variable
    // instead of changing it.
    void set(std::string_view name, Value value) {
        if (Value* v = find(name)) *v = std::move(value);
        else vars.emplace_back(name, std::move(value));
    }
};

class MacroObject;
class LoopObject;

class Renderer final : public State {
public:
    Renderer(const Program& program, const Context& context);

    // Does not reset failed_ or error_ first, so an instance that has failed cannot simply be run
    // again.
    Result<std::string, Error> run();

    // State
    const Environment& environment() const override { return *p_.env; }
    Result<Value, Error> apply_filter(std::string_view name, const Value& input, Args& args) override;
    Result<bool, Error> apply_test(std::string_view name, const Value& input, Args& args) override;
    Result<Value, Error> call_value(const Value& callee, Args& args) override;

    // For the objects below.
    Result<Value, Error> call_macro(const MacroObject& macro, Args& args);
    Result<Value, Error> call_loop(const LoopObject& loop, Args& args);

private:
    // How a statement ended. Error means that error_ is already filled in; Break and Continue are
    // consumed by the nearest exec_for.
    enum class Flow { Normal, Break, Continue, Error };

    // statements (render_stmt.cpp)
    Flow exec_body(Range body);
    Flow exec(NodeId id);
    Flow exec_if(const Stmt& s);
    Flow exec_for(const Stmt& s, const Value& iterable, std::size_t loop_depth);
    Flow exec_set(const Stmt& s);
    Flow exec_set_block(const Stmt& s);
    Flow exec_call_block(NodeId id, const Stmt& s);
    Flow exec_filter_block(const Stmt& s);
    Flow exec_with(const Stmt& s);
    bool assign_targets(Range targets, const Value& value, std::uint32_t line);
    bool render_body_to(Range body, std::string& text);

    // expressions (render_expr.cpp)
    bool eval(NodeId id, Value& out);
    bool eval_name(const Expr& e, Value& out);
    bool eval_getattr(const Expr& e, Value& out);
    bool eval_getitem(const Expr& e, Value& out);
    bool eval_slice(const Expr& e, Value& out);
    bool eval_unary(const Expr& e, Value& out);
    bool eval_binary(const Expr& e, Value& out);
    bool eval_logic(const Expr& e, Value& out);
    bool eval_in(const Expr& e, Value& out);
    bool eval_compare(const Expr& e, Value& out);
    bool eval_cond(const Expr& e, Value& out);
    bool eval_sequence(const Expr& e, Value& out);
    bool eval_dict(const Expr& e, Value& out);
    bool eval_filter(const Expr& e, Value& out);
    bool eval_test(const Expr& e, Value& out);
    bool eval_call(const Expr& e, Value& out, const Value* caller);
    bool eval_args(Range range, Args& args);
    const Value* lookup(std::string_view name) const;

    // errors and limits
    bool fail(Error e, std::uint32_t line);
    bool fail_kind(ErrorKind kind, std::string detail, std::uint32_t line) {
        return fail(make_error(kind, std::move(detail)), line);
    }
    bool check_value(const Value& v, std::uint32_t line);
    bool enter(std::uint32_t line);
    void leave() { --depth_; }

    // Counts one nesting level for its lifetime. Check ok right after construction: when it is
    // false the error is already recorded and the caller has to return. The destructor gives the
    // level back in both cases.
    struct DepthScope {
        Renderer& r;
        bool ok;
        DepthScope(Renderer& renderer, std::uint32_t line) : r(renderer), ok(renderer.enter(line)) {}
        ~DepthScope() { r.leave(); }
    };

    // Opens a new frame and restores the previous one at the end. The parent is passed separately,
    // so the new frame can hang below a scope other than the current one.
    struct FrameScope {
        Renderer& r;
        std::shared_ptr<Frame> saved;
        FrameScope(Renderer& renderer, std::shared_ptr<Frame> parent) : r(renderer), saved(renderer.frame_) {
            auto f = std::make_shared<Frame>();
            f->parent = std::move(parent);
            r.frame_ = std::move(f);
        }
        ~FrameScope() { r.frame_ = std::move(saved); }
    };

    // Redirects output to target, which must outlive this object. Only the pointer is restored;
    // what to do with the captured text is up to the caller.
    struct OutputScope {
        Renderer& r;
        std::string* saved;
        OutputScope(Renderer& renderer, std::string& target) : r(renderer), saved(renderer.out_) {
            r.out_ = &target;
        }
        ~OutputScope() { r.out_ = saved; }
    };

    // Both the program and the context are borrowed and have to outlive the Renderer.
    const Program& p_;
    const Context& ctx_;
    std::shared_ptr<Frame> frame_;
    // Null until run() sets it, then either the result string or the buffer of the innermost
    // OutputScope.
    std::string* out_ = nullptr;
    std::size_t depth_ = 0;
    // The captured text of a set block or filter block while its filter expression is evaluated.
    // Whoever replaces it must restore the old value.
    Value block_input_;
    Error error_;
    bool failed_ = false;
};

// A macro, or the body of a call block passed to a macro as `caller`.
class MacroObject final : public Object {
public:
    // Stores the statement's id and a pointer to the program rather than a copy of the body, so
    // the program must outlive the macro.
    MacroObject(const Program& program, NodeId stmt, std::weak_ptr<Frame> scope)
        : program_(&program), stmt_(stmt), scope_(std::move(scope)) {}
    std::string_view type_name() const override { return "macro"; }
    bool is_callable() const override { return true; }
    Result<Value, Error> call(State& state, Args& args) override;
    void append_display(std::string& out) const override;
    Value get_attr(std::string_view name) const override;

    const Program& program() const { return *program_; }
    NodeId stmt() const { return stmt_; }
    // Returns null once the defining frame is gone, so callers must check.
    std::shared_ptr<Frame> scope() const { return scope_.lock(); }

private:
    const Program* program_;
    NodeId stmt_;
    // Weak because the frame's variables hold the macro itself; a shared pointer would keep both
    // alive for good.
    std::weak_ptr<Frame> scope_;
};

// The `loop` variable of a for loop.
class LoopObject final : public Object, public std::enable_shared_from_this<LoopObject> {
public:
    // Borrows the item list, which must stay alive and unmoved until finish() is called.
    LoopObject(const std::vector<Value>* items, std::size_t depth, NodeId stmt, bool recursive)
        : items_(items), depth_(depth), stmt_(stmt), recursive_(recursive) {}
    std::string_view type_name() const override { return "loop"; }
    Value get_attr(std::string_view name) const override;
    // Only a recursive loop can be called. For others, call_value reports that the value is not
    // callable.
    bool is_callable() const override { return recursive_; }
    Result<Value, Error> call(State& state, Args& args) override;

    // Zero-based. exec_for sets it before each item's targets are assigned and its body runs.
    void set_index(std::size_t i) { index_ = i; }
    std::size_t depth() const { return depth_; }
    NodeId stmt() const { return stmt_; }
    // loop.changed(...) state
    bool changed(const Value& v);
    // Detaches from the items when the loop ends.
    void finish() { items_ = nullptr; }

private:
    // Null after finish(), so code that reads the items has to allow for that.
    const std::vector<Value>* items_;
    std::size_t index_ = 0;
    std::size_t depth_;
    NodeId stmt_;
    bool recursive_;
    bool has_last_ = false;
    Value last_changed_;
};

}  // namespace corvane::jinja::detail
