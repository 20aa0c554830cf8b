#pragma once
// Errors of the Rhai interpreter: syntax errors from compiling and
// evaluation errors from running a script.
#include <memory>
#include <string>

#include "corvane/script/value.hpp"

namespace corvane::rhai {

// 1-based line and column (in characters); line 0 means unknown.
struct Position {
    int line = 0;
    int column = 0;
    bool known() const { return line > 0; }
    // " (line L, position P)", or empty when unknown.
    std::string suffix() const;
};

struct SyntaxError {
    std::string description;  // e.g. "Expecting ')'"
    Position position;
    // description + position suffix
    std::string render() const;
};

enum class ErrorKind {
    FunctionNotFound,    // "Function not found: <signature>"
    Runtime,             // `throw` or a native's error; carries a value
    TooManyOperations,   // not catchable
    StackOverflow,       // not catchable
    DataTooLarge,        // "Length of string too large", "Size of array too large", ...; not catchable
    InFunction,          // "Error in call to function '<g>'" wrapping `inner`
    VariableNotFound,
    ConstantModified,
    IndexOutOfBounds,
    PropertyNotFound,
    DivisionByZero,
    ArithmeticOverflow,
    TypeMismatch,
    ModuleNotFound,
    Other,
};

struct EvalError {
    ErrorKind kind = ErrorKind::Other;
    // Text without the position, e.g. "Variable not found: x". For Runtime
    // it is "Runtime error: " + display of `value`.
    std::string message;
    script::Value value;    // Runtime: the thrown value (a native's message as a string)
    Position position;
    std::string signature;  // FunctionNotFound: "name (t1, t2)" or the bare name
    std::string function;   // InFunction: the called function's name
    std::shared_ptr<const EvalError> inner;  // InFunction

    bool catchable() const;
    // The engine's rendering: message + position suffix, or for the
    // in-function wrapper "Error in call to function 'g'@: " + inner's rendering.
    std::string render() const;
    // The inner error when this is an in-function wrapper, else this error.
    const EvalError& unwrap_outer_fn_wrapper() const;
    // What `catch (e)` binds: the thrown value, or the rendering without position.
    script::Value catch_value() const;

    static EvalError make(ErrorKind kind, std::string message, Position pos = {});
    static EvalError runtime(script::Value value, Position pos = {});
    static EvalError not_found(std::string signature, Position pos = {});
};

// The error a native function returns; the engine adds the position.
struct RuntimeError {
    std::string message;
};

}  // namespace corvane::rhai
