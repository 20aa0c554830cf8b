#pragma once
// The Rhai interpreter: an engine holding the standard library and the
// registered native functions, compiled scripts (ASTs) that many threads may
// run at once, and calls into script functions.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"
#include "corvane/rhai/error.hpp"
#include "corvane/rhai/value_ops.hpp"

namespace corvane::rhai {

class Engine;
struct AstData;
struct CallState;

// Parameter kinds of native functions. A specific kind matches only values
// of that kind; `Any` matches everything.
enum class ArgKind : std::uint8_t { Any, Unit, Bool, Int, Float, Char, String, Array, Map, Blob, Fn, Timestamp, Range };

struct NativeFlags {
    bool fallible = false;          // may return an error (shown as Result<T> in signatures)
    bool receives_context = false;  // needs the call tag
    bool first_arg_by_ref = false;  // the first argument is the caller's variable
    bool pure = true;
};

// A script function of a compiled script.
struct FnInfo {
    std::string name;
    std::vector<std::string> params;
    bool is_private = false;
};

// A compiled script. Immutable and cheap to copy; share it between threads.
class Ast {
public:
    Ast() = default;
    const std::string& name() const;
    // Script functions in source order (closures are not listed).
    std::vector<FnInfo> functions() const;
    // Whether a script function of this name exists (any arity, private included).
    bool has_fn(std::string_view name) const;
    const AstData* data() const { return data_.get(); }

private:
    friend class Engine;
    explicit Ast(std::shared_ptr<const AstData> d) : data_(std::move(d)) {}
    std::shared_ptr<const AstData> data_;
};

// What a native function sees of the call it runs in.
class NativeContext {
public:
    NativeContext(const Engine& engine, CallState* state, Position pos) : engine_(engine), state_(state), pos_(pos) {}
    const Engine& engine() const { return engine_; }
    Position position() const { return pos_; }
    // The opaque tag given to call_fn; null outside such a call or when none was given.
    const void* tag() const;
    // Calls a function pointer or closure (callbacks such as `map`).
    Result<Value, EvalError> call_fn_ptr(const Value& fn, std::vector<Value> args) const;
    CallState* state() const { return state_; }

private:
    const Engine& engine_;
    CallState* state_;
    Position pos_;
};

using NativeResult = Result<Value, RuntimeError>;
using NativeFn = std::function<NativeResult(NativeContext&, std::span<Value*> args)>;

class Engine {
public:
    // An engine with the standard library and no limit on operations.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Limits; 0 operations = unlimited.
    void set_max_operations(std::uint64_t n);
    void set_max_expr_depths(std::size_t top_level, std::size_t in_functions);
    void set_max_call_levels(std::size_t n);
    std::uint64_t max_operations() const;
    // The largest value a call may make, in bytes (0: no limit): the bytes of
    // a string or blob; for an array or map a slot per element or entry (with
    // its key) and everything held inside. Going past it ends the call with
    // an error that the script cannot catch.
    void set_max_value_bytes(std::size_t n);
    std::size_t max_value_bytes() const;

    // `print` goes to this callback (default: one debug log record of target
    // "corvane::script" whose message is the text; nothing on stdout).
    // `debug` defaults to a stdout line "L:P | text".
    void on_print(std::function<void(std::string_view)> cb);
    void on_debug(std::function<void(std::string_view text, Position pos)> cb);

    // Directory that `import "path"` resolves against (default: the working directory).
    void set_module_dir(std::filesystem::path dir);

    // Registers a native in the global namespace. An entry with the same
    // name and parameter kinds replaces the earlier one.
    void register_fn(std::string name, std::vector<ArgKind> params, std::string result_type, NativeFlags flags,
                     NativeFn fn);
    // One line per registered native: "name(_: string, _: i64) -> Dynamic".
    std::vector<std::string> signatures() const;

    Result<Ast, SyntaxError> compile(std::string_view source, std::string name = {}) const;

    // Runs the top-level statements, drops their variables and calls the
    // script function `fn_name` whose arity equals args.size().
    Result<Value, EvalError> call_fn(const Ast& ast, std::string_view fn_name, std::vector<Value> args,
                                     const void* tag = nullptr) const;
    // Runs the top-level statements and returns the last statement's value.
    Result<Value, EvalError> eval(const Ast& ast, const void* tag = nullptr) const;
    // Compiles and evaluates; a syntax error comes back as an Other error.
    Result<Value, EvalError> eval_text(std::string_view source, const void* tag = nullptr) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::rhai
