// Function calls: script functions, natives, function pointers, modules.
#include <fstream>
#include <sstream>

#include "interp.hpp"
#include "lexer.hpp"
#include "parser.hpp"

namespace corvane::rhai {

using script::FnPtr;
using script::Shared;
using script::Unit;

void raise(ErrorKind kind, std::string message, Position pos) { throw Raise{EvalError::make(kind, std::move(message), pos)}; }

void raise_too_many_operations(Position pos) { raise(ErrorKind::TooManyOperations, "Too many operations", pos); }

void raise_stack_overflow(Position pos) { raise(ErrorKind::StackOverflow, "Stack overflow", pos); }

void raise_runtime(std::string message, Position pos) { throw Raise{EvalError::runtime(Value(std::move(message)), pos)}; }

std::string signature_text(std::string_view name, std::span<Value* const> args) {
    std::string s(name);
    s += " (";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += type_name(*args[i]);
    }
    s += ")";
    return s;
}

void raise_not_found(std::string_view name, std::span<Value* const> args, Position pos) {
    throw Raise{EvalError::not_found(signature_text(name, args), pos)};
}

void raise_type(std::string_view expected, const Value& found, Position pos) {
    raise(ErrorKind::TypeMismatch, "Type mismatch: expected " + std::string(expected) + ", found " + type_name(found), pos);
}

bool kind_matches(ArgKind k, const Value& v) {
    switch (k) {
        case ArgKind::Any: return true;
        case ArgKind::Unit: return v.is<Unit>();
        case ArgKind::Bool: return v.is<bool>();
        case ArgKind::Int: return v.is<std::int64_t>();
        case ArgKind::Float: return v.is<double>();
        case ArgKind::Char: return v.is<char32_t>();
        case ArgKind::String: return v.is<std::string>();
        case ArgKind::Array: return v.is<Value::Array>();
        case ArgKind::Map: return v.is<Value::Map>();
        case ArgKind::Blob: return v.is<Value::Blob>();
        case ArgKind::Fn: return v.is<FnPtr>();
        case ArgKind::Timestamp: return v.is<script::Timestamp>();
        case ArgKind::Range: return v.is<script::Range>();
    }
    return false;
}

void NativeTable::add(NativeEntry e) {
    e.specific = 0;
    for (auto k : e.params)
        if (k != ArgKind::Any) ++e.specific;
    auto& list = by_name[e.name];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].params == e.params) {
            list[i] = std::move(e);
            return;
        }
    }
    order.emplace_back(e.name, list.size());
    list.push_back(std::move(e));
}

const NativeEntry* NativeTable::find(std::string_view name, std::span<Value* const> args) const {
    auto it = by_name.find(name);
    if (it == by_name.end()) return nullptr;
    const NativeEntry* best = nullptr;
    for (const auto& e : it->second) {
        if (e.params.size() != args.size()) continue;
        bool ok = true;
        for (std::size_t i = 0; i < args.size() && ok; ++i) ok = kind_matches(e.params[i], flatten_shared(*args[i]));
        if (ok && (!best || e.specific > best->specific)) best = &e;
    }
    return best;
}

void std_fn(NativeTable& t, std::string name, std::vector<ArgKind> params, InternalFn fn, bool mutating) {
    NativeEntry e;
    e.name = std::move(name);
    e.params = std::move(params);
    e.result = "Dynamic";
    e.flags.first_arg_by_ref = mutating;
    e.mutating = mutating;
    e.fn = std::move(fn);
    t.add(std::move(e));
}

const NativeEntry* CallState::find_native(std::string_view name, std::span<Value* const> args) const {
    if (const NativeEntry* e = impl.host.find(name, args)) return e;
    return impl.std_lib.find(name, args);
}

namespace {

// The part of a value's size that can be read without walking it.
std::size_t shallow_bytes(const Value& v) {
    if (auto* s = v.as<std::string>()) return s->size();
    if (auto* b = v.as<Value::Blob>()) return b->size();
    if (auto* a = v.as<Value::Array>()) return a->size() * kSlotBytes;
    if (auto* m = v.as<Value::Map>()) return m->size() * kEntryBytes;
    return 0;
}

}  // namespace

Value CallState::call_native(const NativeEntry& e, std::span<Value*> args, Position pos) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (e.params[i] != ArgKind::Any) args[i] = &flatten_shared(*args[i]);
    NativeContext ctx(engine, this, pos);
    try {
        if (max_value == 0) return e.fn(ctx, args);
        if (!e.flags.first_arg_by_ref || args.empty()) {
            Value out = e.fn(ctx, args);
            check_new(out, pos);
            return out;
        }
        // The first argument changes in place: it grows by what the others
        // bring in, or by its own new slots (`pad`).
        std::size_t brought = 0;
        for (std::size_t i = 1; i < args.size(); ++i)
            if (!args[i]->is<FnPtr>()) brought += value_bytes(*args[i], max_value);  // callbacks stay out
        const std::size_t before = shallow_bytes(*args[0]);
        Value out = e.fn(ctx, args);
        const std::size_t after = shallow_bytes(*args[0]);
        grew(*args[0], brought + (after > before ? after - before : 0), pos);
        check_new(out, pos);
        return out;
    } catch (Raise& r) {
        if (!r.error.position.known()) r.error.position = pos;
        throw;
    }
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void wrap_in_function(const FnDef& f, Raise& r, Position pos) {
    EvalError w;
    w.kind = ErrorKind::InFunction;
    w.function = f.is_anonymous ? "anonymous" : f.name;
    w.message = "Error in call to function '" + w.function + "'";
    w.position = pos;
    w.inner = std::make_shared<EvalError>(std::move(r.error));
    throw Raise{std::move(w)};
}

struct FrameGuard {
    CallState& s;
    std::size_t mark, base;
    Value* this_ptr;
    const AstData* ast;
    bool dynamic_scope;
    ~FrameGuard() {
        s.truncate_public(mark);
        s.base = base;
        s.dynamic_scope = dynamic_scope;
        s.this_ptr = this_ptr;
        s.ast = ast;
        --s.level;
    }
};

}  // namespace

Value CallState::call_script(const FnDef& f, std::span<Value> args, Value* tp, Position pos) {
    if (level + 1 > impl.max_call_levels) raise_stack_overflow(pos);
    check_stack(pos);
    tick(pos);
    ++level;
    FrameGuard guard{*this, scope.size(), base, this_ptr, ast, dynamic_scope};
    base = scope.size();
    dynamic_scope = false;
    this_ptr = tp;
    ast = f.owner;
    for (std::size_t i = 0; i < f.params.size(); ++i) scope.emplace_back(f.params[i], std::move(args[i]));
    Value out;
    try {
        Flow fl = exec_block(*f.body, out);
        if (fl == Flow::Return) out = std::move(ret);
    } catch (FlowSignal& s) {
        if (s.flow == Flow::Return) out = std::move(ret);
    } catch (Raise& r) {
        if (!r.error.catchable()) throw;
        wrap_in_function(f, r, pos);
    }
    return out;
}

Value CallState::call_fn_ptr(const Value& fnv, std::vector<Value> args, Position pos) {
    const Value& fv = flatten_shared(fnv);
    auto* fp = fv.as<FnPtr>();
    if (!fp) raise_type("Fn", fv, pos);
    std::vector<Value> all;
    all.reserve(fp->curried.size() + args.size());
    for (const auto& c : fp->curried) all.push_back(c);
    for (auto& a : args) all.push_back(std::move(a));
    if (const FnDef* f = find_fn_for_ptr(fp->name, all.size())) return call_script(*f, all, nullptr, pos);
    return call_named(fp->name, all, pos, false, false);
}

const FnDef* CallState::find_fn_for_ptr(const std::string& name, std::size_t arity) const {
    if (ast)
        if (const FnDef* f = ast->find_visible(name, arity)) return f;
    for (const auto& [alias, m] : imports)
        if (const FnDef* f = m->ast->find(name, arity)) return f;
    // closures of eval texts are named "anon$eval<N>$..."
    constexpr std::string_view eval_prefix = "anon$eval";
    if (name.starts_with(eval_prefix)) {
        std::size_t i = 0, p = eval_prefix.size();
        for (; p < name.size() && name[p] >= '0' && name[p] <= '9'; ++p) i = i * 10 + static_cast<std::size_t>(name[p] - '0');
        if (i < eval_asts.size()) return eval_asts[i]->find(name, arity);
    }
    return nullptr;
}

Value CallState::callback(const Value& fnv, const Value& item, std::int64_t index, Position pos) {
    const Value& fv = flatten_shared(fnv);
    auto* fp = fv.as<FnPtr>();
    if (!fp) raise_type("Fn", fv, pos);
    std::size_t two = fp->curried.size() + 2;
    bool wants_index = find_fn_for_ptr(fp->name, two) != nullptr;
    std::vector<Value> args;
    args.push_back(item);
    if (wants_index) args.emplace_back(index);
    return call_fn_ptr(fv, std::move(args), pos);
}

Value CallState::call_named(std::string_view name, std::vector<Value>& args, Position pos, bool method,
                            bool receiver_const) {
    std::vector<Value*> ptrs;
    ptrs.reserve(args.size());
    for (auto& a : args) ptrs.push_back(&a);
    if (const NativeEntry* e = find_native(name, ptrs)) return call_native(*e, ptrs, pos);
    if (!method) {
        if (Var* v = find_var(name); v && flatten_shared(v->value).is<FnPtr>()) {
            Value fn = v->value;
            return call_fn_ptr(fn, std::move(args), pos);
        }
    }
    raise_not_found(name, ptrs, pos);
}

namespace {

bool valid_fn_name(const std::string& s) {
    if (s.empty()) return false;
    auto c0 = s[0];
    if (!(std::isalpha(static_cast<unsigned char>(c0)) || c0 == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return !is_keyword(s);
}

}  // namespace

namespace {

// Arguments of a call kept on the stack, constructed only as they are evaluated.
class ArgBuffer {
public:
    static constexpr std::size_t kSize = 4;
    ArgBuffer() = default;
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    ~ArgBuffer() {
        while (n_ > 0) at(--n_)->~Value();
    }
    void push(Value&& v) {
        ::new (static_cast<void*>(at(n_))) Value(std::move(v));
        ++n_;
    }
    std::span<Value> span() { return {at(0), n_}; }

private:
    Value* at(std::size_t i) { return std::launder(reinterpret_cast<Value*>(bytes_)) + i; }
    alignas(Value) unsigned char bytes_[sizeof(Value) * kSize];
    std::size_t n_ = 0;
};

}  // namespace

Value CallState::eval_call(const Node& n) {
    if (n.fn && n.kids.size() <= ArgBuffer::kSize) {
        // a script function with few arguments: no allocation for them
        ArgBuffer args;
        for (const auto& k : n.kids) args.push(eval(*k));
        return call_script(*n.fn, args.span(), nullptr, n.pos);
    }
    std::vector<Value> args;
    args.reserve(n.kids.size());
    for (const auto& k : n.kids) args.push_back(eval(*k));
    if (n.fn) return call_script(*n.fn, args, nullptr, n.pos);
    Value special;
    if (eval_special_call(n, args, special)) return special;
    return call_named(n.name, args, n.pos, false, false);
}

// Functions that need the call itself rather than values alone.
bool CallState::eval_special_call(const Node& n, std::vector<Value>& args, Value& out) {
    const std::string& name = n.name;
    if (args.size() == 1) {
        if (name == "Fn") {
            auto* s = flatten_shared(args[0]).as<std::string>();
            if (!s) return false;
            if (!valid_fn_name(*s)) raise_runtime("Invalid function name: '" + *s + "'", n.pos);
            out = Value(FnPtr{*s, {}});
            return true;
        }
        if (name == "eval") {
            auto* s = flatten_shared(args[0]).as<std::string>();
            if (!s) return false;
            out = eval_script(*s, n.pos);
            return true;
        }
        if (name == "type_of") {
            out = Value(type_name(args[0]));
            return true;
        }
        if (name == "is_def_var") {
            auto* s = flatten_shared(args[0]).as<std::string>();
            if (!s) return false;
            out = Value(find_var(*s) != nullptr);
            return true;
        }
        if (name == "print") {
            if (impl.print) impl.print(to_display(args[0]));
            out = Value();
            return true;
        }
        if (name == "debug") {
            if (impl.debug) impl.debug(to_debug(args[0]), n.pos);
            out = Value();
            return true;
        }
    }
    if (args.size() == 2 && name == "is_def_fn") {
        auto* s = flatten_shared(args[0]).as<std::string>();
        auto* k = flatten_shared(args[1]).as<std::int64_t>();
        if (!s || !k) return false;
        out = Value(ast && *k >= 0 && ast->find_visible(*s, static_cast<std::size_t>(*k)) != nullptr);
        return true;
    }
    if (name == "call" && !args.empty() && flatten_shared(args[0]).is<FnPtr>()) {
        Value f = std::move(args[0]);
        args.erase(args.begin());
        out = call_fn_ptr(f, std::move(args), n.pos);
        return true;
    }
    return false;
}

Value CallState::eval_method(const Node& n) {
    std::vector<Value> args;
    args.reserve(n.kids.size());
    args.emplace_back();
    for (std::size_t i = 1; i < n.kids.size(); ++i) args.push_back(eval(*n.kids[i]));
    const Node& recv = *n.kids[0];
    Value temp;
    bool is_const = false;
    Value* self;
    bool shape = recv.kind == NK::Var || recv.kind == NK::This || recv.kind == NK::Index || recv.kind == NK::Prop;
    if (shape) {
        self = lvalue(recv, false, is_const, temp);
    } else {
        temp = eval(recv);
        self = &flatten_shared(temp);
    }
    if (n.flag && self->is<Unit>()) return Value();
    if (auto* fp = self->as<FnPtr>()) {
        if (n.name == "call") {
            Value f = *self;
            args.erase(args.begin());
            return call_fn_ptr(f, std::move(args), n.pos);
        }
        if (n.name == "curry") {
            FnPtr c = *fp;
            for (std::size_t i = 1; i < args.size(); ++i) c.curried.push_back(std::move(args[i]));
            return Value(std::move(c));
        }
    }
    if (n.fn) {
        Value copy;
        Value* tp = self;
        if (is_const) {
            copy = *self;
            tp = &copy;
        }
        std::vector<Value> rest;
        rest.reserve(args.size() - 1);
        for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(std::move(args[i]));
        return call_script(*n.fn, rest, tp, n.pos);
    }
    std::vector<Value*> ptrs;
    ptrs.reserve(args.size());
    ptrs.push_back(self);
    for (std::size_t i = 1; i < args.size(); ++i) ptrs.push_back(&args[i]);
    if (const NativeEntry* e = find_native(n.name, ptrs)) {
        if (is_const && e->mutating)
            raise(ErrorKind::ConstantModified, "Cannot modify constant: " + [&] {
                const Node* p = &recv;
                while ((p->kind == NK::Index || p->kind == NK::Prop)) p = p->kids[0].get();
                return p->kind == NK::Var ? p->name : std::string("this");
            }(), n.pos);
        return call_native(*e, ptrs, n.pos);
    }
    // a function pointer kept in a map property: `m.f(x)`
    if (auto* m = self->as<Value::Map>()) {
        auto it = m->find(n.name);
        if (it != m->end() && flatten_shared(it->second).is<FnPtr>()) {
            Value f = it->second;
            args.erase(args.begin());
            return call_fn_ptr(f, std::move(args), n.pos);
        }
    }
    raise_not_found(n.name, ptrs, n.pos);
}

Value CallState::eval_ns_call(const Node& n) {
    std::vector<Value> args;
    args.reserve(n.kids.size());
    for (const auto& k : n.kids) args.push_back(eval(*k));
    const std::string& alias = n.keys[0];
    for (auto it = imports.rbegin(); it != imports.rend(); ++it) {
        if (it->first != alias) continue;
        const FnDef* f = it->second->ast->find(n.name, args.size());
        if (f && !f->is_private) return call_script(*f, args, nullptr, n.pos);
        break;
    }
    std::vector<Value*> ptrs;
    for (auto& a : args) ptrs.push_back(&a);
    raise_not_found(alias + "::" + n.name, ptrs, n.pos);
}

std::shared_ptr<const Module> CallState::load_module(const std::string& path, Position pos) {
    std::filesystem::path file = impl.module_dir.empty() ? std::filesystem::path(path) : impl.module_dir / path;
    if (file.extension() != ".rhai") file += ".rhai";
    std::string key = file.lexically_normal().string();
    {
        std::lock_guard lock(impl.module_mutex);
        auto it = impl.modules.find(key);
        if (it != impl.modules.end()) return it->second;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) raise(ErrorKind::ModuleNotFound, "Module not found: \"" + path + "\"", pos);
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = parse_script(ss.str(), path, ParseLimits{impl.max_expr_depth, impl.max_fn_expr_depth});
    if (!parsed) raise(ErrorKind::ModuleNotFound, "Module not found: \"" + path + "\" (" + parsed.error().render() + ")", pos);
    auto m = std::make_shared<Module>();
    m->ast = *parsed;
    {
        CallState sub(engine, tag);
        sub.level = level;
        sub.run_top(*m->ast);
        for (const auto& s : m->ast->statements)
            if ((s->kind == NK::Let || s->kind == NK::Const) && s->flag)
                if (Var* v = sub.find_var(s->name)) m->constants[s->name] = flatten_shared(v->value);
    }
    std::lock_guard lock(impl.module_mutex);
    auto [it, inserted] = impl.modules.emplace(key, m);
    return it->second;
}

const void* NativeContext::tag() const { return state_ ? state_->tag : nullptr; }

Result<Value, EvalError> NativeContext::call_fn_ptr(const Value& fn, std::vector<Value> args) const {
    if (!state_) return Err{EvalError::make(ErrorKind::Other, "no script call in progress")};
    try {
        return state_->call_fn_ptr(fn, std::move(args), pos_);
    } catch (Raise& r) {
        return Err{std::move(r.error)};
    }
}

}  // namespace corvane::rhai
