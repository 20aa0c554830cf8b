/*
 * Default behaviour of a template object: assigning an attribute or calling it fails with
 * InvalidOperation and a message naming its type, and its display text is the type name in angle
 * brackets.
 */
#include "corvane/jinja/object.hpp"

#include <fmt/format.h>

namespace corvane::jinja {

Result<void, Error> Object::set_attr(std::string_view name, Value) {
    return Err{make_error(ErrorKind::InvalidOperation, "cannot assign attribute '" + std::string(name) + "' of " +
                                                           std::string(type_name()) + " object")};
}

Result<Value, Error> Object::call(State&, Args&) {
    return Err{make_error(ErrorKind::InvalidOperation, fmt::format("'{}' object is not callable", type_name()))};
}

void Object::append_display(std::string& out) const {
    out += '<';
    out += type_name();
    out += '>';
}

}  // namespace corvane::jinja
