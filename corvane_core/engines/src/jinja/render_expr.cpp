// Expressions.
#include "corvane/jinja/environment.hpp"

#include <fmt/format.h>

#include "ops.hpp"
#include "renderer.hpp"

namespace corvane::jinja::detail {

namespace {

// A global function of the environment as a value (when a template passes
// `range` around instead of calling it directly).
class FunctionObject final : public Object {
public:
    // Made by eval_name when a bare name matches no variable but does match a registered function.
    // The name is stored only for display.
    FunctionObject(std::string name, const FunctionFn* fn) : name_(std::move(name)), fn_(fn) {}
    std::string_view type_name() const override { return "function"; }
    bool is_callable() const override { return true; }
    Result<Value, Error> call(State& state, Args& args) override { return (*fn_)(state, args); }
    void append_display(std::string& out) const override {
        out += "<function ";
        out += name_;
        out += '>';
    }

private:
    std::string name_;
    // Points into the environment's function table, so the object is usable only while that entry
    // stays in place.
    const FunctionFn* fn_;
};

}  // namespace

// Searches from the innermost frame outwards, then the render context, then the environment
// globals; the first match wins. Registered functions are not searched here, so on null the
// callers try find_function themselves. The result may point into a frame's vector, which can move
// when a variable is added, so copy the value before evaluating anything else.
const Value* Renderer::lookup(std::string_view name) const {
    for (const Frame* f = frame_.get(); f; f = f->parent.get())
        for (const auto& [k, v] : f->vars)
            if (k == name) return &v;
    if (const Value* v = ctx_.find(name)) return v;
    return p_.env->find_global(name);
}

// Returns false only after an error has been recorded through fail(), so callers just pass the
// false on. The content of out counts only when the result is true. Constants, names and the block
// input are answered before the depth check because they cannot recurse.
bool Renderer::eval(NodeId id, Value& out) {
    const Expr& e = p_.exprs[id];
    switch (e.kind) {
        case ExprKind::Const: out = p_.constants[e.sym]; return true;
        case ExprKind::Name: return eval_name(e, out);
        case ExprKind::BlockInput: out = block_input_; return true;
        default: break;
    }
    // Lives until the function returns, so the level stays counted while the operands are
    // evaluated.
    DepthScope depth(*this, e.line);
    if (!depth.ok) return false;
    switch (e.kind) {
        case ExprKind::GetAttr: return eval_getattr(e, out);
        case ExprKind::GetItem: return eval_getitem(e, out);
        case ExprKind::Slice: return eval_slice(e, out);
        case ExprKind::Unary: return eval_unary(e, out);
        case ExprKind::Binary: return eval_binary(e, out);
        case ExprKind::And:
        case ExprKind::Or: return eval_logic(e, out);
        case ExprKind::In: return eval_in(e, out);
        case ExprKind::Compare: return eval_compare(e, out);
        case ExprKind::Cond: return eval_cond(e, out);
        case ExprKind::List:
        case ExprKind::Tuple: return eval_sequence(e, out);
        case ExprKind::Dict: return eval_dict(e, out);
        case ExprKind::Filter: return eval_filter(e, out);
        case ExprKind::Test: return eval_test(e, out);
        case ExprKind::Call: return eval_call(e, out, nullptr);
        default: return fail_kind(ErrorKind::InvalidOperation, "bad expression", e.line);
    }
}

// An unknown name is not an error here. It becomes an undefined value that carries the message,
// and the error is raised later by an operation that refuses undefined. Variables are tried before
// functions, so a template variable called `range` hides the function of that name.
bool Renderer::eval_name(const Expr& e, Value& out) {
    const std::string_view name = p_.names[e.sym];
    if (const Value* v = lookup(name)) {
        out = *v;
        return true;
    }
    if (const FunctionFn* fn = p_.env->find_function(name)) {
        out = Value::object(std::make_shared<FunctionObject>(std::string(name), fn));
        return true;
    }
    out = Value::undefined_because(fmt::format("'{}' is undefined", name));
    return true;
}

bool Renderer::eval_getattr(const Expr& e, Value& out) {
    Value obj;
    if (!eval(e.a, obj)) return false;
    // With `a` unknown, `a` on its own evaluates without error, but `a.b` stops here and reports
    // why `a` is undefined.
    if (obj.is_undefined()) return fail(undefined_error(obj), e.line);
    out = get_attr(obj, p_.names[e.sym]);
    return true;
}

bool Renderer::eval_getitem(const Expr& e, Value& out) {
    Value obj, key;
    // The key is evaluated before the object is checked for undefined, so an error inside the key
    // is reported first.
    if (!eval(e.a, obj) || !eval(e.b, key)) return false;
    if (obj.is_undefined()) return fail(undefined_error(obj), e.line);
    out = get_item(obj, key);
    return true;
}

// The three bounds sit next to each other in p_.lists, starting at range.first. An omitted bound
// is stored as kNoNode and passed on as none, so `x[:]` hands slice_value three nones.
bool Renderer::eval_slice(const Expr& e, Value& out) {
    Value obj, parts[3];
    if (!eval(e.a, obj)) return false;
    for (int i = 0; i < 3; ++i) {
        const NodeId n = p_.lists[e.range.first + static_cast<std::uint32_t>(i)];
        if (n == kNoNode) parts[i] = Value::none();
        else if (!eval(n, parts[i])) return false;
    }
    auto r = slice_value(obj, parts[0], parts[1], parts[2]);
    if (!r) return fail(std::move(r.error()), e.line);
    out = std::move(*r);
    return true;
}

bool Renderer::eval_unary(const Expr& e, Value& out) {
    Value v;
    if (!eval(e.a, v)) return false;
    // Op::None marks logical `not`, which gives a bool for a value of whatever type. Other
    // operators go to unary_minus, whose flag is true only for Op::Sub.
    if (e.op == Op::None) {
        out = Value(!v.truthy());
        return true;
    }
    auto r = unary_minus(v, e.op == Op::Sub);
    if (!r) return fail(std::move(r.error()), e.line);
    out = std::move(*r);
    return true;
}

bool Renderer::eval_binary(const Expr& e, Value& out) {
    Value a, b;
    if (!eval(e.a, a) || !eval(e.b, b)) return false;
    auto r = binary_op(e.op, a, b);
    if (!r) return fail(std::move(r.error()), e.line);
    out = std::move(*r);
    return true;
}

// Yields one of the operands rather than a bool: `false or 5` gives 5. The left value is written
// straight to out and stays there when it decides the result, in which case the right side is not
// evaluated.
bool Renderer::eval_logic(const Expr& e, Value& out) {
    if (!eval(e.a, out)) return false;
    const bool t = out.truthy();
    if (e.kind == ExprKind::And ? !t : t) return true;
    return eval(e.b, out);
}

bool Renderer::eval_in(const Expr& e, Value& out) {
    Value item, container;
    if (!eval(e.a, item) || !eval(e.b, container)) return false;
    auto r = contains(container, item);
    if (!r) return fail(std::move(r.error()), e.line);
    // Op::Ne marks `not in`, so the answer is inverted.
    out = Value(e.op == Op::Ne ? !*r : *r);
    return true;
}

// Evaluates a chain such as `1 < 7 < 5` pair by pair: 1 < 7 holds, 7 becomes the left side, 7 < 5
// fails and the result is false. Each operand is evaluated at most once, and those after the first
// failing pair are not evaluated at all.
bool Renderer::eval_compare(const Expr& e, Value& out) {
    Value left;
    if (!eval(e.a, left)) return false;
    for (std::uint32_t i = 0; i < e.range.count; ++i) {
        const CompareStep& step = p_.compares[e.range.first + i];
        Value right;
        if (!eval(step.operand, right)) return false;
        auto r = compare_op(step.op, left, right);
        if (!r) return fail(std::move(r.error()), e.line);
        if (!*r) {
            out = Value(false);
            return true;
        }
        left = std::move(right);
    }
    out = Value(true);
    return true;
}

bool Renderer::eval_cond(const Expr& e, Value& out) {
    Value cond;
    if (!eval(e.a, cond)) return false;
    if (cond.truthy()) return eval(e.b, out);
    // Without an else part, a false condition gives a default-constructed Value instead of an
    // error.
    if (e.c == kNoNode) {
        out = Value();
        return true;
    }
    return eval(e.c, out);
}

// Lists and tuples both become list values, so later code cannot tell them apart.
bool Renderer::eval_sequence(const Expr& e, Value& out) {
    std::vector<Value> items(e.range.count);
    for (std::uint32_t i = 0; i < e.range.count; ++i)
        if (!eval(p_.lists[e.range.first + i], items[i])) return false;
    out = Value::list(std::move(items));
    // The depth count covers only the expression being evaluated. A value can still grow one level
    // per statement, as when a loop wraps a namespace attribute in a new list each round, so the
    // finished value is measured as well.
    return check_value(out, e.line);
}

// Keys and values alternate in p_.lists, so six entries make three pairs. Both halves of a pair
// are evaluated before the key's type is checked.
bool Renderer::eval_dict(const Expr& e, Value& out) {
    std::vector<std::pair<Value, Value>> members;
    members.reserve(e.range.count / 2);
    for (std::uint32_t i = 0; i + 1 < e.range.count; i += 2) {
        Value k, v;
        if (!eval(p_.lists[e.range.first + i], k) || !eval(p_.lists[e.range.first + i + 1], v)) return false;
        if (k.is_list() || k.is_map() || k.is_undefined())
            return fail_kind(ErrorKind::InvalidOperation, "a map key cannot be a '" + std::string(k.type_name()) + "'",
                             e.line);
        // A repeated key keeps its first position and takes the last value: {'a': 1, 'b': 2, 'a':
        // 3} is collected as a: 3, b: 2.
        bool replaced = false;
        for (auto& [mk, mv] : members)
            if (values_equal(mk, k)) {
                mv = std::move(v);
                replaced = true;
                break;
            }
        if (!replaced) members.emplace_back(std::move(k), std::move(v));
    }
    out = Value::map(std::move(members));
    return check_value(out, e.line);
}

// Evaluates arguments in stored order and splits them by whether they have a name. Repeated
// keyword names are not merged or rejected here; both are appended.
bool Renderer::eval_args(Range range, Args& args) {
    for (std::uint32_t i = 0; i < range.count; ++i) {
        const CallArg& a = p_.args[range.first + i];
        Value v;
        if (!eval(a.value, v)) return false;
        if (a.name.empty()) args.positional.push_back(std::move(v));
        else args.keyword.emplace_back(std::string(a.name), std::move(v));
    }
    return true;
}

bool Renderer::eval_filter(const Expr& e, Value& out) {
    Value input;
    // A filter without an input node heads the chain of a filter block or set block and takes the
    // captured text from block_input_.
    if (e.a == kNoNode) input = block_input_;
    else if (!eval(e.a, input)) return false;
    Args args;
    if (!eval_args(e.range, args)) return false;
    const FilterRef& f = p_.filters[e.sym];
    auto r = (*f.fn)(*this, input, args);
    if (!r) {
        Error err = std::move(r.error());
        // A line of 0 means the error has no position yet, so the filter's name is added: "bad
        // value" from `join` becomes "filter 'join': bad value". An error that already has a line
        // was located deeper down and keeps its text. This must happen before fail(), which fills
        // in the line.
        if (err.detail.empty()) err.detail = "filter '" + std::string(f.name) + "'";
        else if (err.line == 0) err.detail = "filter '" + std::string(f.name) + "': " + err.detail;
        return fail(std::move(err), e.line);
    }
    out = std::move(*r);
    return check_value(out, e.line);
}

bool Renderer::eval_test(const Expr& e, Value& out) {
    Value input;
    if (!eval(e.a, input)) return false;
    Args args;
    if (!eval_args(e.range, args)) return false;
    const TestRef& t = p_.tests[e.sym];
    auto r = (*t.fn)(*this, input, args);
    if (!r) {
        Error err = std::move(r.error());
        if (err.line == 0) err.detail = "test '" + std::string(t.name) + "': " + err.detail;
        return fail(std::move(err), e.line);
    }
    // Op::Ne marks `is not`, so the answer is inverted.
    out = Value(e.op == Op::Ne ? !*r : *r);
    return true;
}

// Handles plain calls and, with a non-null caller, call blocks. A callee that is a bare name is
// resolved here rather than by eval(), so that a registered function runs without a wrapper object
// and an unknown name fails before its arguments are evaluated.
bool Renderer::eval_call(const Expr& e, Value& out, const Value* caller) {
    const Expr& callee_expr = p_.exprs[e.a];
    Value callee;
    const FunctionFn* direct = nullptr;
    std::string_view fn_name;
    if (callee_expr.kind == ExprKind::Name) {
        fn_name = p_.names[callee_expr.sym];
        if (const Value* v = lookup(fn_name)) callee = *v;
        else if (!(direct = p_.env->find_function(fn_name)))
            return fail_kind(ErrorKind::UnknownFunction, "no function named '" + std::string(fn_name) + "'", e.line);
    } else if (!eval(e.a, callee)) {
        return false;
    }
    Args args;
    if (!eval_args(e.range, args)) return false;
    // Added after the written arguments, so it is the last keyword the callee receives.
    if (caller) args.keyword.emplace_back("caller", *caller);
    Result<Value, Error> r = direct ? (*direct)(*this, args) : call_value(callee, args);
    if (!r) {
        Error err = std::move(r.error());
        const std::string prefix = std::string(fn_name) + "()";
        // Avoids naming the function twice. For `range`, "bad step" becomes "range(): bad step",
        // while "range() needs a number" is left alone.
        if (direct && err.line == 0 && err.detail.compare(0, prefix.size(), prefix) != 0)
            err.detail = prefix + ": " + err.detail;
        return fail(std::move(err), e.line);
    }
    out = std::move(*r);
    return check_value(out, e.line);
}

Result<Value, Error> Renderer::call_value(const Value& callee, Args& args) {
    if (callee.is_object() && callee.as_object().is_callable()) {
        // Holds a reference of its own, so the object survives the call even if the variable it
        // came from is reassigned meanwhile.
        auto keep = callee.object_ptr();
        return keep->call(*this, args);
    }
    if (callee.is_undefined()) return Err{undefined_error(callee)};
    return Err{make_error(ErrorKind::InvalidOperation, fmt::format("'{}' value is not callable", callee.type_name()))};
}

// Finds the filter by name at run time, whereas eval_filter uses the reference already stored in
// the program. Errors are returned to the caller and not recorded with fail().
Result<Value, Error> Renderer::apply_filter(std::string_view name, const Value& input, Args& args) {
    const FilterFn* fn = p_.env->find_filter(name);
    if (!fn) return Err{make_error(ErrorKind::UnknownFilter, "no filter named '" + std::string(name) + "'")};
    return (*fn)(*this, input, args);
}

// Works like apply_filter, and the result is not inverted for `is not`; that happens in eval_test.
Result<bool, Error> Renderer::apply_test(std::string_view name, const Value& input, Args& args) {
    const TestFn* fn = p_.env->find_test(name);
    if (!fn) return Err{make_error(ErrorKind::UnknownTest, "no test named '" + std::string(name) + "'")};
    return (*fn)(*this, input, args);
}

}  // namespace corvane::jinja::detail
