/*
 * Maps chat roles to lowercase names and back, and hands tool-call serialisation to the config
 * layer.
 */
#include "corvane/values/message.hpp"

#include "corvane/values/record_values.hpp"

namespace corvane {

std::string_view role_name(Role role) {
    switch (role) {
        case Role::System: return "system";
        case Role::User: return "user";
        case Role::Assistant: return "assistant";
        case Role::Tool: return "tool";
    }
    // Reached when role holds none of the values above; such a role reads as user.
    return "user";
}

// Matching is exact and case-sensitive, so "User" gives nullopt.
std::optional<Role> parse_role(std::string_view name) {
    if (name == "system") return Role::System;
    if (name == "user") return Role::User;
    if (name == "assistant") return Role::Assistant;
    if (name == "tool") return Role::Tool;
    return std::nullopt;
}

Json to_json(const ToolCallRequest& call) { return config::to_json(call); }

Json to_json(const std::vector<ToolCallRequest>& calls) { return config::to_json(calls); }

}  // namespace corvane
