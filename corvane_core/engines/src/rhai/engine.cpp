// The engine: configuration, registration, compiling and calling.
#include "corvane/rhai/engine.hpp"

#include <iostream>

#include "corvane/log/log.hpp"
#include "interp.hpp"
#include "parser.hpp"

namespace corvane::rhai {

namespace {

const char* kind_text(ArgKind k) {
    switch (k) {
        case ArgKind::Any: return "Dynamic";
        case ArgKind::Unit: return "()";
        case ArgKind::Bool: return "bool";
        case ArgKind::Int: return "i64";
        case ArgKind::Float: return "f64";
        case ArgKind::Char: return "char";
        case ArgKind::String: return "string";
        case ArgKind::Array: return "array";
        case ArgKind::Map: return "map";
        case ArgKind::Blob: return "blob";
        case ArgKind::Fn: return "Fn";
        case ArgKind::Timestamp: return "timestamp";
        case ArgKind::Range: return "range";
    }
    return "Dynamic";
}

template <class F>
Result<Value, EvalError> guarded(F&& f) {
    try {
        return f();
    } catch (Raise& r) {
        return Err{std::move(r.error)};
    } catch (FlowSignal&) {
        return Value();
    } catch (std::bad_alloc&) {
        return Err{EvalError::make(ErrorKind::Other, "Out of memory")};
    } catch (std::length_error&) {
        // a value nested too deeply for the stack
        return Err{EvalError::make(ErrorKind::StackOverflow, "Stack overflow")};
    }
}

// Ends a call: only the result (or the thrown values) may keep its captured variables.
Result<Value, EvalError> finish(CallState& st, Result<Value, EvalError> r) {
    std::vector<Value*> keep;
    if (r) {
        keep.push_back(&*r);
    } else {
        // the errors were made by this call and belong to the result alone
        for (const EvalError* e = &r.error(); e; e = e->inner.get()) keep.push_back(const_cast<Value*>(&e->value));
    }
    st.release_cells(keep);
    return r;
}

}  // namespace

const std::string& Ast::name() const {
    static const std::string empty;
    return data_ ? data_->name : empty;
}

std::vector<FnInfo> Ast::functions() const {
    std::vector<FnInfo> out;
    if (!data_) return out;
    for (const auto& f : data_->functions)
        if (!f->is_anonymous) out.push_back({f->name, f->params, f->is_private});
    return out;
}

bool Ast::has_fn(std::string_view name) const {
    if (!data_) return false;
    for (const auto& f : data_->functions)
        if (!f->is_anonymous && f->name == name) return true;
    return false;
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {
    impl_->print = [](std::string_view text) { log::debug("corvane::script", text); };
    impl_->debug = [](std::string_view text, Position pos) {
        if (pos.known()) std::cout << pos.line << ":" << pos.column << " | " << text << std::endl;
        else std::cout << text << std::endl;
    };
    register_core(impl_->std_lib);
    register_math(impl_->std_lib);
    register_string(impl_->std_lib);
    register_array(impl_->std_lib);
    register_map(impl_->std_lib);
    register_misc(impl_->std_lib);
    register_bits(impl_->std_lib);
}

Engine::~Engine() = default;

void Engine::set_max_operations(std::uint64_t n) { impl_->max_operations = n; }
void Engine::set_max_expr_depths(std::size_t top, std::size_t fns) {
    impl_->max_expr_depth = top;
    impl_->max_fn_expr_depth = fns;
}
void Engine::set_max_call_levels(std::size_t n) { impl_->max_call_levels = n; }
std::uint64_t Engine::max_operations() const { return impl_->max_operations; }
void Engine::set_max_value_bytes(std::size_t n) { impl_->max_value_bytes = n; }
std::size_t Engine::max_value_bytes() const { return impl_->max_value_bytes; }
void Engine::on_print(std::function<void(std::string_view)> cb) { impl_->print = std::move(cb); }
void Engine::on_debug(std::function<void(std::string_view, Position)> cb) { impl_->debug = std::move(cb); }
void Engine::set_module_dir(std::filesystem::path dir) { impl_->module_dir = std::move(dir); }

void Engine::register_fn(std::string name, std::vector<ArgKind> params, std::string result_type, NativeFlags flags,
                         NativeFn fn) {
    NativeEntry e;
    e.name = std::move(name);
    e.params = std::move(params);
    e.result = std::move(result_type);
    e.flags = flags;
    e.fn = [fn = std::move(fn)](NativeContext& ctx, std::span<Value*> args) -> Value {
        NativeResult r = fn(ctx, args);
        if (!r) throw Raise{EvalError::runtime(Value(std::move(r.error().message)), ctx.position())};
        return std::move(r).value();
    };
    impl_->host.add(std::move(e));
}

std::vector<std::string> Engine::signatures() const {
    std::vector<std::string> out;
    for (const auto& [name, idx] : impl_->host.order) {
        const NativeEntry& e = impl_->host.by_name.at(name)[idx];
        std::string s = e.name + "(";
        for (std::size_t i = 0; i < e.params.size(); ++i) {
            if (i) s += ", ";
            s += "_: ";
            s += kind_text(e.params[i]);
        }
        s += ")";
        // A plain unit result has no result text; one that can fail names the result type.
        const std::string result = e.result.empty() ? std::string("()") : e.result;
        if (e.flags.fallible) s += " -> Result<" + result + ">";
        else if (result != "()") s += " -> " + result;
        out.push_back(std::move(s));
    }
    return out;
}

Result<Ast, SyntaxError> Engine::compile(std::string_view source, std::string name) const {
    auto r = parse_script(source, std::move(name), ParseLimits{impl_->max_expr_depth, impl_->max_fn_expr_depth});
    if (!r) return Err{std::move(r.error())};
    return Ast(std::move(*r));
}

Result<Value, EvalError> Engine::call_fn(const Ast& ast, std::string_view fn_name, std::vector<Value> args,
                                         const void* tag) const {
    if (!ast.data()) return Err{EvalError::not_found(std::string(fn_name))};
    CallState st(*this, tag);
    return finish(st, guarded([&]() -> Value {
        st.run_top(*ast.data());
        st.truncate_public(0);
        const FnDef* f = ast.data()->find(fn_name, args.size());
        if (!f || f->is_anonymous) throw Raise{EvalError::not_found(std::string(fn_name))};
        return st.call_script(*f, args, nullptr, {});
    }));
}

Result<Value, EvalError> Engine::eval(const Ast& ast, const void* tag) const {
    if (!ast.data()) return Value();
    CallState st(*this, tag);
    return finish(st, guarded([&]() -> Value { return st.run_top(*ast.data()); }));
}

Result<Value, EvalError> Engine::eval_text(std::string_view source, const void* tag) const {
    auto ast = compile(source);
    if (!ast) return Err{EvalError::make(ErrorKind::Other, ast.error().description, ast.error().position)};
    return eval(*ast, tag);
}

}  // namespace corvane::rhai
