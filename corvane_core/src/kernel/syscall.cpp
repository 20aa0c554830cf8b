/*
 * Converts between a scope and its text forms: parse builds one from a kind and an id, and key
 * prefixes the id with the kind so that equal ids of different kinds stay apart.
 */
#include "corvane/kernel/syscall.hpp"

namespace corvane {

std::string StateScope::key() const {
    switch (kind) {
        case Kind::Session: return "session:" + id;
        case Kind::User: return "user:" + id;
        case Kind::Agent: return "agent:" + id;
    }
    return id;
}

// Trims only the id, so "user" with " 42 " gives the key "user:42"; the kind must match exactly.
Result<StateScope, std::string> StateScope::parse(std::string_view kind, std::string_view id) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!id.empty() && space(id.front())) id.remove_prefix(1);
    while (!id.empty() && space(id.back())) id.remove_suffix(1);
    if (id.empty()) return Err{std::string("scope id must not be empty")};
    StateScope scope;
    scope.id = std::string(id);
    if (kind == "session") scope.kind = Kind::Session;
    else if (kind == "user") scope.kind = Kind::User;
    else if (kind == "agent") scope.kind = Kind::Agent;
    else return Err{"unknown scope kind: " + std::string(kind)};
    return scope;
}

}  // namespace corvane
