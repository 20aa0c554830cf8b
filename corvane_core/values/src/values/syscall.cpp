/*
 * Builds the scopes that state is stored under, from a kind and an id. of_call picks the id that
 * the call context holds for the named scope, then passes it to parse, which trims and checks it.
 */
#include "corvane/values/syscall.hpp"

namespace corvane {

// The prefix keeps equal ids of different kinds apart: id "a1" gives "user:a1" or "agent:a1".
std::string StateScope::key() const {
    switch (kind) {
        case Kind::Session: return "session:" + id;
        case Kind::User: return "user:" + id;
        case Kind::Agent: return "agent:" + id;
    }
    return id;
}

Result<StateScope, std::string> StateScope::parse(std::string_view kind, std::string_view id) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!id.empty() && space(id.front())) id.remove_prefix(1);
    while (!id.empty() && space(id.back())) id.remove_suffix(1);
    // Checked after trimming, so an id of spaces alone fails too, and before the kind, so this
    // error wins when both are bad.
    if (id.empty()) return Err{std::string("scope id must not be empty")};
    StateScope scope;
    scope.id = std::string(id);
    if (kind == "session") scope.kind = Kind::Session;
    else if (kind == "user") scope.kind = Kind::User;
    else if (kind == "agent") scope.kind = Kind::Agent;
    else return Err{"unknown scope kind: " + std::string(kind)};
    return scope;
}

Result<StateScope, std::string> StateScope::of_call(std::string_view name, const std::optional<std::string>& user_id,
                                                    const std::optional<std::string>& agent,
                                                    const std::optional<std::string>& session_id) {
    const std::optional<std::string>* id = nullptr;
    if (name == "user") {
        if (!user_id) return Err{std::string("no user id in this call context")};
        id = &user_id;
    } else if (name == "agent") {
        if (!agent) return Err{std::string("no agent template in this call context")};
        id = &agent;
    } else if (name == "session") {
        if (!session_id) return Err{std::string("no session id in this call context")};
        id = &session_id;
    } else {
        return Err{"unknown scope: " + std::string(name)};
    }
    // id is set here, since the other paths have returned. A present but blank id still fails,
    // inside parse.
    return parse(name, **id);
}

}  // namespace corvane
