#pragma once
// Errors of the template engine: a kind, a detail and, when known, the
// template name and line. `to_string` gives the one-line form that callers
// put after their own prefix:
//   "<kind>: <detail> (in <name>:<line>)"  or  "<kind>: <detail> (line <line>)"
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::jinja {

enum class ErrorKind {
    Syntax,            // "syntax error"
    Undefined,         // "undefined error": attribute, subscript or call on an undefined value
    UnknownFilter,     // "unknown filter" (compile time)
    UnknownTest,       // "unknown test" (compile time)
    UnknownFunction,   // "unknown function" (when called)
    InvalidOperation,  // "invalid operation": bad operand kinds, division by zero, limits
    MissingArgument,   // "missing argument"
    TooManyArguments,  // "too many arguments"
    NotIterable,       // "not iterable"
    BadArgument,       // "bad argument"
    RecursionLimit,    // "recursion limit"
    TemplateNotFound,  // "template not found": include/import/extends (there is no loader)
};

std::string_view error_kind_text(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::InvalidOperation;
    std::string detail;
    std::string name;      // template name; empty when the template has none
    std::size_t line = 0;  // 1-based; 0 when unknown

    std::string to_string() const;
};

inline Error make_error(ErrorKind kind, std::string detail) { return Error{kind, std::move(detail), {}, 0}; }

}  // namespace corvane::jinja
