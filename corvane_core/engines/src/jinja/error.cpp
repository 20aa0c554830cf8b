#include "corvane/jinja/error.hpp"

namespace corvane::jinja {

std::string_view error_kind_text(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Syntax: return "syntax error";
        case ErrorKind::Undefined: return "undefined error";
        case ErrorKind::UnknownFilter: return "unknown filter";
        case ErrorKind::UnknownTest: return "unknown test";
        case ErrorKind::UnknownFunction: return "unknown function";
        case ErrorKind::InvalidOperation: return "invalid operation";
        case ErrorKind::MissingArgument: return "missing argument";
        case ErrorKind::TooManyArguments: return "too many arguments";
        case ErrorKind::NotIterable: return "not iterable";
        case ErrorKind::BadArgument: return "bad argument";
        case ErrorKind::RecursionLimit: return "recursion limit";
        case ErrorKind::TemplateNotFound: return "template not found";
    }
    return "error";
}

std::string Error::to_string() const {
    std::string out(error_kind_text(kind));
    if (!detail.empty()) {
        out += ": ";
        out += detail;
    }
    if (line > 0) {
        if (!name.empty()) {
            out += " (in ";
            out += name;
            out += ':';
            out += std::to_string(line);
            out += ')';
        } else {
            out += " (line ";
            out += std::to_string(line);
            out += ')';
        }
    } else if (!name.empty()) {
        out += " (in ";
        out += name;
        out += ')';
    }
    return out;
}

}  // namespace corvane::jinja
