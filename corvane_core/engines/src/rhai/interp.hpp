#pragma once
// Internals shared by the evaluator, the engine and the standard library.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.hpp"
#include "corvane/rhai/engine.hpp"
#include "corvane/platform/stack_guard.hpp"
#include "var_stack.hpp"

namespace corvane::rhai {

// Thrown inside the evaluator; turned into a Result at the API edge.
struct Raise {
    EvalError error;
};

[[noreturn]] void raise(ErrorKind kind, std::string message, Position pos = {});
[[noreturn, gnu::cold, gnu::noinline]] void raise_too_many_operations(Position pos);
[[noreturn, gnu::cold, gnu::noinline]] void raise_stack_overflow(Position pos);
[[noreturn]] void raise_runtime(std::string message, Position pos = {});
[[noreturn]] void raise_not_found(std::string_view name, std::span<Value* const> args, Position pos = {});
[[noreturn]] void raise_type(std::string_view expected, const Value& found, Position pos = {});

// Function signature text for errors: "name (i64, string)".
std::string signature_text(std::string_view name, std::span<Value* const> args);

// What the value-size limit counts (see Engine::set_max_value_bytes): an
// array element's slot, and a map entry's (its value, its key, the tree node).
inline constexpr std::size_t kSlotBytes = sizeof(Value);
inline constexpr std::size_t kEntryBytes = sizeof(Value) + sizeof(std::string) + 4 * sizeof(void*);
// The bytes a value holds, nested values included; counting stops as soon
// as the total passes `stop`. Walks without recursion and enters each shared
// cell once.
std::size_t value_bytes(const Value& v, std::size_t stop);
// "Length of string too large", "Size of array too large", "Size of object
// map too large" or "Size of blob too large", by the kind of the value.
[[noreturn, gnu::cold, gnu::noinline]] void raise_too_large(ArgKind kind, Position pos);
[[noreturn, gnu::cold, gnu::noinline]] void raise_too_large(const Value& v, Position pos);

using InternalFn = std::function<Value(NativeContext&, std::span<Value*>)>;

struct NativeEntry {
    std::string name;
    std::vector<ArgKind> params;
    std::string result;
    NativeFlags flags;
    bool mutating = false;  // changes its first argument (refused on constants)
    InternalFn fn;
    int specific = 0;  // number of non-Any parameters
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct NativeTable {
    std::unordered_map<std::string, std::vector<NativeEntry>, StringHash, std::equal_to<>> by_name;
    std::vector<std::pair<std::string, std::size_t>> order;  // registration order (name, index)

    void add(NativeEntry e);
    // The best entry for these arguments, or null.
    const NativeEntry* find(std::string_view name, std::span<Value* const> args) const;
    bool has(std::string_view name) const { return by_name.find(name) != by_name.end(); }
};

bool kind_matches(ArgKind k, const Value& v);

struct Module {
    std::shared_ptr<const AstData> ast;
    std::map<std::string, Value> constants;
};

struct Engine::Impl {
    std::uint64_t max_operations = 0;
    std::size_t max_expr_depth = 256;
    std::size_t max_fn_expr_depth = 256;
    std::size_t max_call_levels = 256;
    std::size_t max_value_bytes = 0;
    std::function<void(std::string_view)> print;
    std::function<void(std::string_view, Position)> debug;
    NativeTable host;
    NativeTable std_lib;
    std::filesystem::path module_dir;
    mutable std::mutex module_mutex;
    mutable std::map<std::string, std::shared_ptr<const Module>> modules;
};

enum class Flow : std::uint8_t { Normal, Break, Continue, Return };

// break/continue/return raised from inside an expression (a block used as a value).
struct FlowSignal {
    Flow flow;
};

// Everything that belongs to one call: scope, counters, call tag.
struct CallState {
    CallState(const Engine& e, const void* t);

    struct Var {
        Var(std::string_view n, Value&& v, bool c = false) : name(n), value(std::move(v)), is_const(c) {}
        std::string_view name;
        Value value;
        bool is_const = false;
    };

    const Engine& engine;
    const Engine::Impl& impl;
    const void* tag;
    std::uint64_t ops = 0;
    std::uint64_t max_ops;
    // Nested values the call copies or releases count as operations too.
    script::WorkCounter work{ops};
    std::size_t max_value;  // bytes; 0: no limit
    // Bytes that went into values in place (a push, `+=`, an element set)
    // since the variables were last measured.
    std::size_t grown = 0;
    std::size_t level = 0;
    std::uintptr_t stack_limit;
    StableStack<Var> scope;
    std::size_t base = 0;
    // An `eval` text left variables in this frame: slots may be shadowed.
    bool dynamic_scope = false;
    Value* this_ptr = nullptr;
    const AstData* ast = nullptr;
    Value ret;
    Value brk;  // the value of the `break` that ends a loop
    // Cells of the variables closures captured in this call. A closure stored
    // in the variable it captured makes a cycle of reference counts; see
    // release_cells.
    std::vector<std::weak_ptr<script::SharedCell>> cells;
    // Empties every cell of this call that `keep` (the call's result or
    // thrown values) cannot reach, which breaks such cycles. Nothing else
    // holds values of a finished call. Function pointers in `keep` lose
    // their bound values: nothing can call them once the call is over.
    void release_cells(std::span<Value* const> keep) noexcept;
    // Constants of the script's top level, for `global::NAME` inside functions.
    std::vector<std::pair<std::string_view, Value>> globals;
    std::vector<EvalError> caught;  // errors being handled by catch blocks (for `throw;`)
    std::vector<std::pair<std::string, std::shared_ptr<const Module>>> imports;
    // Texts compiled by `eval`, kept for the whole call: the variables and
    // closures they leave behind refer to them. Same text in the same place
    // compiles once.
    std::vector<std::shared_ptr<const AstData>> eval_asts;
    std::map<std::string, std::size_t, std::less<>> eval_cache;

    void tick(Position pos) {
        if (++ops > max_ops && max_ops != 0) raise_too_many_operations(pos);
    }
    void check_stack(Position pos) {
        if (platform::stack_exhausted(stack_limit)) raise_stack_overflow(pos);
    }

    // The value-size limit (value_size.cpp). A value just made by an
    // operator, a literal, a template or a native is measured at once: that
    // costs no more than making it did. A value changed in place is not (a
    // push onto a long array would cost the whole array every time): what
    // went in is counted, and every quarter of the limit all variables of
    // the call are measured.
    void check_new(const Value& v, Position pos) {
        if (max_value == 0) return;
        if (auto* s = v.as<std::string>()) {
            if (s->size() > max_value) raise_too_large(v, pos);
        } else if (v.is<Value::Array>() || v.is<Value::Map>() || v.is<Value::Blob>()) {
            check_new_slow(v, pos);
        }
    }
    // `v` (a variable, or a value inside one) grew in place by `added` bytes.
    void grew(const Value& v, std::size_t added, Position pos) {
        if (max_value == 0) return;
        if (auto* s = v.as<std::string>(); s && s->size() > max_value) raise_too_large(v, pos);
        if (auto* b = v.as<Value::Blob>(); b && b->size() > max_value) raise_too_large(v, pos);
        grown += added;
        if (grown > max_value / 4) measure_variables(pos);
    }
    // A native about to make `count` slots of `each` bytes (characters,
    // bytes, elements) of this kind: fails before it does when they would be
    // too large.
    void check_slots(std::size_t count, std::size_t each, ArgKind kind, Position pos) const {
        if (max_value != 0 && (count > max_value / each || count * each > max_value)) raise_too_large(kind, pos);
    }
    void check_new_slow(const Value& v, Position pos);
    void measure_variables(Position pos);
    // Variable names are short: an inline loop beats a call to memcmp.
    static bool same_name(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k]) return false;
        return true;
    }
    Var* find_var(std::string_view name) {
        for (std::size_t i = scope.size(); i-- > base;)
            if (same_name(scope[i].name, name)) return &scope[i];
        return nullptr;
    }
    // The variable a Var node names: at its slot when that holds it, else by name.
    Var* lookup(const Node& n) {
        if (n.slot >= 0 && !dynamic_scope) {
            std::size_t i = base + static_cast<std::size_t>(n.slot);
            if (i < scope.size() && same_name(scope[i].name, n.name)) return &scope[i];
        }
        return find_var(n.name);
    }

    // evaluation (eval.cpp)
    Value eval(const Node& n);
    // A variable or literal operand, read in place (counted as evaluated);
    // null for any other node.
    const Value* leaf(const Node& n);
    // A condition: must give a bool; `pos` is where a non-bool is reported.
    bool eval_cond(const Node& n, Position pos);
    Flow exec(const Node& n, Value& last);
    Flow exec_block(const Node& block, Value& last);
    Value run_top(const AstData& ast);

    // calls (calls.cpp)
    // Moves the arguments into the new frame.
    Value call_script(const FnDef& f, std::span<Value> args, Value* this_ptr, Position pos);
    Value call_fn_ptr(const Value& fn, std::vector<Value> args, Position pos);
    // The script function a function pointer names: in this script, the ones
    // around it, its imports, or an `eval` text of this call.
    const FnDef* find_fn_for_ptr(const std::string& name, std::size_t arity) const;
    // Calls a callback with (value) or (value, index), whichever the function takes.
    Value callback(const Value& fn, const Value& item, std::int64_t index, Position pos);
    Value call_named(std::string_view name, std::vector<Value>& args, Position pos, bool method, bool receiver_const);
    Value call_native(const NativeEntry& e, std::span<Value*> args, Position pos);
    const NativeEntry* find_native(std::string_view name, std::span<Value* const> args) const;
    Value eval_call(const Node& n);
    bool eval_special_call(const Node& n, std::vector<Value>& args, Value& out);
    Value eval_method(const Node& n);
    Value eval_ns_call(const Node& n);
    std::shared_ptr<const Module> load_module(const std::string& path, Position pos);
    // `eval(text)`: runs the text in the current scope (script_eval.cpp).
    Value eval_script(const std::string& text, Position pos);

    // statement helpers
    Value eval_binary(const Node& n);
    Value eval_other(const Node& n);
    Flow exec_other(const Node& n, Value& last);
    Flow exec_if(const Node& n, Value& out);
    Flow exec_switch(const Node& n, Value& out);
    Flow exec_for(const Node& n, Value& out);
    Flow exec_loop(const Node& n, Value& out);
    Flow exec_try(const Node& n, Value& out);
    void exec_assign(const Node& n);
    void compound_assign(const Node& n, Value& target, const Value& rhs);
    void set_inside(const Node& n, Value& slot, Value rhs);
    Value* lvalue(const Node& n, bool write, bool& is_const, Value& temp);
    void truncate_public(std::size_t mark) { truncate(mark); }
    void truncate(std::size_t mark) {
        scope.truncate(mark);
    }
    Value eval_index(const Node& n);
    Value eval_prop(const Node& n);
    Value eval_closure(const Node& n);
    Value eval_template(const Node& n);
};

// operators.cpp
Value binary_op(Op op, const Value& a, const Value& b, Position pos);
Value unary_op(Op op, const Value& a, Position pos);
// In-place `a op= b`; returns false when the generic path must be used.
bool compound_in_place(Op op, Value& a, const Value& b);
// `x op= y` on integers for + - * & | ^ (overflow raises); false for other operators.
bool int_compound(Op op, std::int64_t& x, std::int64_t y, Position pos);
// `x op y` for the comparison operators; false for other operators.
bool int_compare(Op op, std::int64_t x, std::int64_t y, bool& out);
const char* op_text(Op op);
bool value_in(const Value& item, const Value& container, Position pos);

// Standard library registration (stdlib_*.cpp).
void register_core(NativeTable& t);
void register_math(NativeTable& t);
void register_string(NativeTable& t);
void register_array(NativeTable& t);
void register_map(NativeTable& t);
void register_misc(NativeTable& t);
void register_bits(NativeTable& t);

// Helpers for natives.
inline std::int64_t arg_int(std::span<Value*> a, std::size_t i) { return *a[i]->as<std::int64_t>(); }
inline double arg_float(std::span<Value*> a, std::size_t i) { return *a[i]->as<double>(); }
inline const std::string& arg_str(std::span<Value*> a, std::size_t i) { return *a[i]->as<std::string>(); }
inline std::string& arg_str_mut(std::span<Value*> a, std::size_t i) { return *a[i]->as<std::string>(); }
inline Value::Array& arg_array(std::span<Value*> a, std::size_t i) { return *a[i]->as<Value::Array>(); }
inline Value::Map& arg_map(std::span<Value*> a, std::size_t i) { return *a[i]->as<Value::Map>(); }
inline Value::Blob& arg_blob(std::span<Value*> a, std::size_t i) { return *a[i]->as<Value::Blob>(); }
inline char32_t arg_char(std::span<Value*> a, std::size_t i) { return *a[i]->as<char32_t>(); }

// Registers a standard-library function.
void std_fn(NativeTable& t, std::string name, std::vector<ArgKind> params, InternalFn fn, bool mutating = false);

}  // namespace corvane::rhai
