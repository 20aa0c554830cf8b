// Macros, call blocks and the loop variable.
#include "corvane/jinja/environment.hpp"
#include "ops.hpp"
#include "renderer.hpp"

namespace corvane::jinja::detail {

namespace {

// Makes macros and the loop variable callable from templates and answers their attributes. The
// call methods of MacroObject and LoopObject recover the Renderer from the State they are given
// and forward to call_macro or call_loop, which render into a separate string and return it as a
// safe string. Attributes are worked out on request from the program tables or from the loop's
// items and position. When rendering or evaluation fails, the renderer's error_ is what gets
// returned.
Renderer* renderer_of(State& state) { return dynamic_cast<Renderer*>(&state); }

// Used when the State is not a Renderer, and when a macro belongs to a program other than the one
// being rendered.
Err<Error> foreign_state() {
    return Err{make_error(ErrorKind::InvalidOperation, "called outside of the render that made it")};
}

}  // namespace

// --- macros -----------------------------------------------------------------

Result<Value, Error> MacroObject::call(State& state, Args& args) {
    Renderer* r = renderer_of(state);
    if (!r) return foreign_state();
    return r->call_macro(*this, args);
}

// Call blocks have no name of their own, so any statement kind but Macro is shown as "caller".
void MacroObject::append_display(std::string& out) const {
    const Stmt& s = program_->stmts[stmt_];
    out += "<macro ";
    out += s.kind == StmtKind::Macro ? s.text : std::string_view("caller");
    out += '>';
}

// Answers from the parsed statement, so the macro need not run; unknown names yield a default
// Value.
Value MacroObject::get_attr(std::string_view name) const {
    const Stmt& s = program_->stmts[stmt_];
    if (name == "name") return Value(std::string(s.kind == StmtKind::Macro ? s.text : std::string_view("caller")));
    if (name == "arguments") {
        std::vector<Value> names;
        for (std::uint32_t i = 0; i < s.params.count; ++i)
            names.emplace_back(std::string(program_->params[s.params.first + i].name));
        return Value::list(std::move(names));
    }
    if (name == "caller") return Value(s.uses_caller);
    if (name == "catch_varargs") return Value(s.uses_varargs);
    if (name == "catch_kwargs") return Value(s.uses_kwargs);
    return Value();
}

// Binds positional arguments, then keywords, then defaults, and renders the body last. The order
// matters, since each step relies on what the earlier ones marked in given.
Result<Value, Error> Renderer::call_macro(const MacroObject& macro, Args& args) {
    // Statement and parameter indexes mean something only within their own program, so this test
    // must come before p_.stmts is indexed.
    if (&macro.program() != &p_) return foreign_state();
    const Stmt& s = p_.stmts[macro.stmt()];
    const std::string name(s.kind == StmtKind::Macro ? s.text : std::string_view("caller"));
    auto scope = macro.scope();
    if (!scope)
        return Err{make_error(ErrorKind::InvalidOperation, "macro '" + name + "' called after its scope ended")};
    DepthScope depth(*this, s.line);
    if (!depth.ok) return Err{error_};

    // The frame is built from the scope the macro carries, not from the frame of the call. The
    // writes through frame_ below depend on it being in place.
    FrameScope frame(*this, scope);
    const std::uint32_t nparams = s.params.count;
    // Marks the parameters that already have a value. For a macro m(a, b=2) called as m(1, a=3),
    // given[0] is set by the 1, so the keyword a is reported as a second value; b would take its
    // default.
    std::vector<bool> given(nparams, false);
    std::vector<Value> extra;
    for (std::size_t i = 0; i < args.positional.size(); ++i) {
        if (i < nparams) {
            frame_->set(p_.params[s.params.first + i].name, args.positional[i]);
            given[i] = true;
        } else if (s.uses_varargs) {
            extra.push_back(args.positional[i]);
        } else {
            return Err{make_error(ErrorKind::TooManyArguments, "macro '" + name + "' takes not more than " +
                                                                   std::to_string(nparams) + " argument(s)")};
        }
    }
    std::vector<std::pair<Value, Value>> extra_kw;
    Value caller;
    for (auto& [key, value] : args.keyword) {
        std::uint32_t idx = 0;
        while (idx < nparams && p_.params[s.params.first + idx].name != key) ++idx;
        // Declared parameters are tried first, so a parameter that is itself named "caller"
        // receives the value instead of the special case below.
        if (idx < nparams) {
            if (given[idx])
                return Err{make_error(ErrorKind::BadArgument,
                                      "macro '" + name + "' got multiple values for argument '" + key + "'")};
            frame_->set(p_.params[s.params.first + idx].name, value);
            given[idx] = true;
        } else if (key == "caller") {
            caller = value;
        } else if (s.uses_kwargs) {
            extra_kw.emplace_back(Value(key), value);
        } else {
            return Err{make_error(ErrorKind::BadArgument,
                                  "macro '" + name + "' takes no keyword argument '" + key + "'")};
        }
    }
    // Runs after all passed arguments are set and goes left to right, so with m(a, b=a) a call
    // m(5) gives b the value 5.
    for (std::uint32_t i = 0; i < nparams; ++i) {
        if (given[i]) continue;
        const Param& prm = p_.params[s.params.first + i];
        Value v;
        if (prm.default_value != kNoNode) {
            if (!eval(prm.default_value, v)) return Err{error_};
        } else {
            // A missing argument is not an error at this point; the undefined value carries the
            // reason for later use.
            v = Value::undefined_because("parameter '" + std::string(prm.name) + "' of macro '" + name +
                                         "' was not given");
        }
        frame_->set(prm.name, std::move(v));
    }
    // Set whenever the body uses the name, even with nothing extra passed, so it is then an empty
    // list; kwargs likewise becomes an empty map.
    if (s.uses_varargs) frame_->set("varargs", Value::list(std::move(extra)));
    if (s.uses_kwargs) frame_->set("kwargs", Value::map(std::move(extra_kw)));
    if (!caller.is_undefined()) frame_->set("caller", std::move(caller));

    std::string text;
    if (!render_body_to(s.body, text)) return Err{error_};
    // The body has been rendered already, so the result is marked safe to keep autoescaping from
    // escaping it a second time.
    return Value::safe_string(std::move(text));
}

// --- loop -------------------------------------------------------------------

namespace {

// The value behind loop.cycle and loop.changed, bound to one loop. Names other than "changed" are
// handled as cycle.
class LoopMethod final : public Object {
public:
    LoopMethod(std::shared_ptr<LoopObject> loop, std::string_view name) : loop_(std::move(loop)), name_(name) {}
    std::string_view type_name() const override { return "method"; }
    bool is_callable() const override { return true; }
    Result<Value, Error> call(State&, Args& args) override {
        if (name_ == "changed") {
            // A single argument is compared as it is; several, or none, are compared together as a
            // list.
            Value key = args.positional.size() == 1 ? args.positional[0] : Value::list(args.positional);
            return Value(loop_->changed(key));
        }
        // cycle
        if (args.positional.empty())
            return Err{make_error(ErrorKind::MissingArgument, "loop.cycle() needs at least one item")};
        const Value index = loop_->get_attr("index0");
        const std::size_t i = index.is_int() ? static_cast<std::size_t>(index.as_int()) : 0;
        // Wraps around the arguments: with three items and index0 at 4, 4 % 3 = 1 picks the
        // second. The empty check above also keeps the divisor from being zero.
        return args.positional[i % args.positional.size()];
    }

private:
    // Shared ownership keeps the loop object alive while a template still holds the method.
    std::shared_ptr<LoopObject> loop_;
    // A view that owns no text, so the name passed in must outlive the object; get_attr passes
    // string literals.
    std::string_view name_;
};

}  // namespace

// The first call returns true, having nothing to compare with. The remembered value belongs to the
// loop object, so all calls on the same loop share it: 1, 1, 2 gives true, false, true.
bool LoopObject::changed(const Value& v) {
    if (has_last_ && values_equal(last_changed_, v)) return false;
    has_last_ = true;
    last_changed_ = v;
    return true;
}

Value LoopObject::get_attr(std::string_view name) const {
    if (name == "cycle" || name == "changed") {
        // The cast is needed because changed() writes to the loop while attribute lookup is const.
        // shared_from_this requires the loop to be owned by a shared_ptr.
        auto self = std::const_pointer_cast<LoopObject>(shared_from_this());
        return Value::object(std::make_shared<LoopMethod>(std::move(self), name == "cycle" ? "cycle" : "changed"));
    }
    if (name == "depth") return Value(static_cast<Int>(depth_));
    if (name == "depth0") return Value(static_cast<Int>(depth_ - 1));
    // Depth is answered above because it needs no items; everything below does, and without them
    // yields a default Value.
    if (!items_) return Value();
    const std::size_t n = items_->size();
    // With three items at index_ 0, index is 1, revindex 3, revindex0 2, first true and last
    // false.
    if (name == "index") return Value(static_cast<Int>(index_ + 1));
    if (name == "index0") return Value(static_cast<Int>(index_));
    if (name == "revindex") return Value(static_cast<Int>(n - index_));
    if (name == "revindex0") return Value(static_cast<Int>(n - index_ - 1));
    if (name == "first") return Value(index_ == 0);
    // Written as index_ + 1 rather than n - 1, which would wrap around for an unsigned n of zero.
    if (name == "last") return Value(index_ + 1 == n);
    if (name == "length") return Value(static_cast<Int>(n));
    if (name == "previtem")
        return index_ > 0 ? (*items_)[index_ - 1] : Value::undefined_because("there is no previous item");
    if (name == "nextitem")
        return index_ + 1 < n ? (*items_)[index_ + 1] : Value::undefined_because("there is no next item");
    return Value();
}

Result<Value, Error> LoopObject::call(State& state, Args& args) {
    Renderer* r = renderer_of(state);
    if (!r) return foreign_state();
    return r->call_loop(*this, args);
}

// Runs the same for statement again over the new iterable, one level deeper, so a loop at depth 1
// calls a loop at depth 2.
Result<Value, Error> Renderer::call_loop(const LoopObject& loop, Args& args) {
    if (!loop.is_callable())
        return Err{make_error(ErrorKind::InvalidOperation, "loop() works only in a loop marked 'recursive'")};
    if (args.positional.size() != 1 || !args.keyword.empty())
        return Err{make_error(ErrorKind::BadArgument, "loop() takes exactly one iterable")};
    const Stmt& s = p_.stmts[loop.stmt()];
    std::string text;
    {
        // The inner braces end the redirection before text is moved into the result.
        OutputScope out(*this, text);
        if (exec_for(s, args.positional[0], loop.depth() + 1) == Flow::Error) return Err{error_};
    }
    return Value::safe_string(std::move(text));
}

}  // namespace corvane::jinja::detail
