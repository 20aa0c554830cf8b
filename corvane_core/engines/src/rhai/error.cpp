/*
 * Turns script failures into text, into values a script can catch, and into the answer whether it
 * may catch them at all. An error from inside a script function sits as `inner` under an
 * InFunction wrapper, so rendering, catching and the catchable test recurse to the innermost
 * error. The factory functions fill in the kind, message and position that those methods read
 * later.
 */
#include "corvane/rhai/error.hpp"

#include "corvane/rhai/value_ops.hpp"

namespace corvane::rhai {

std::string Position::suffix() const {
    if (!known()) return {};
    return " (line " + std::to_string(line) + ", position " + std::to_string(column) + ")";
}

std::string SyntaxError::render() const { return description + position.suffix(); }

// Limit errors can't be caught, not even inside a wrapper; otherwise a script could swallow its
// own limit.
bool EvalError::catchable() const {
    if (kind == ErrorKind::TooManyOperations || kind == ErrorKind::StackOverflow || kind == ErrorKind::DataTooLarge)
        return false;
    if (kind == ErrorKind::InFunction && inner) return inner->catchable();
    return true;
}

std::string EvalError::render() const {
    if (kind == ErrorKind::InFunction && inner)
        return "Error in call to function '" + function + "'" + position.suffix() + ": " + inner->render();
    return message + position.suffix();
}

const EvalError& EvalError::unwrap_outer_fn_wrapper() const {
    if (kind == ErrorKind::InFunction && inner) return *inner;
    return *this;
}

script::Value EvalError::catch_value() const {
    if (kind == ErrorKind::InFunction && inner) return inner->catch_value();
    // The thrown value comes back as it was, without the "Runtime error: " prefix.
    if (kind == ErrorKind::Runtime) return value;
    return script::Value(message);
}

EvalError EvalError::make(ErrorKind kind, std::string message, Position pos) {
    EvalError e;
    e.kind = kind;
    e.message = std::move(message);
    e.position = pos;
    return e;
}

EvalError EvalError::runtime(script::Value value, Position pos) {
    EvalError e;
    e.kind = ErrorKind::Runtime;
    e.message = "Runtime error: " + to_display(value);
    e.value = std::move(value);
    e.position = pos;
    return e;
}

EvalError EvalError::not_found(std::string signature, Position pos) {
    EvalError e;
    e.kind = ErrorKind::FunctionNotFound;
    // The text is built before `signature` is moved from.
    e.message = "Function not found: " + signature;
    e.signature = std::move(signature);
    e.position = pos;
    return e;
}

}  // namespace corvane::rhai
