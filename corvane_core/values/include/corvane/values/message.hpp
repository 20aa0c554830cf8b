/*
 * Defines plain, comparable values for a conversation and its tool use. Calls travel in the
 * tool_calls of a Message, and the answer to one is a Message made by tool(), which names the call
 * by its id. A ToolResult holds a tool's outcome, with its cost and boxed JSON, apart from the
 * conversation.
 */
#pragma once
// The chat values that the kernel, the turn engine and the model providers
// share: roles, context messages, the model's tool calls and tool results.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane {

enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3 };

std::string_view role_name(Role role);  // "system", "user", "assistant", "tool"
// The result is optional, so a caller must handle text that names no role.
std::optional<Role> parse_role(std::string_view name);

struct ToolCallRequest {
    std::string id;
    std::string name;
    std::string arguments;  // the model's JSON text, kept as text

    friend bool operator==(const ToolCallRequest&, const ToolCallRequest&) = default;
};

// {"id":..,"name":..,"arguments":..}, all strings.
Json to_json(const ToolCallRequest& call);
Json to_json(const std::vector<ToolCallRequest>& calls);

struct Message {
    Role role = Role::User;
    std::string content;
    std::optional<std::string> tool_call_id;
    std::optional<std::vector<ToolCallRequest>> tool_calls;

    static Message system(std::string content) { return {Role::System, std::move(content), {}, {}}; }
    static Message user(std::string content) { return {Role::User, std::move(content), {}, {}}; }
    static Message assistant(std::string content) { return {Role::Assistant, std::move(content), {}, {}}; }
    // Both arguments are strings, so swapping them compiles; the call id comes first here although
    // content precedes it in the struct.
    static Message tool(std::string call_id, std::string content) {
        return {Role::Tool, std::move(content), std::move(call_id), {}};
    }

    friend bool operator==(const Message&, const Message&) = default;
};

struct ToolCost {
    std::uint64_t monetary_micros = 0;
    std::uint32_t token_surcharge = 0;
    std::uint64_t duration_ms = 0;

    friend bool operator==(const ToolCost&, const ToolCost&) = default;
};

struct ToolResult {
    std::string content;
    // Starts as true, so code that fills the struct by hand must clear it for a failed call;
    // failure() does so.
    bool success = true;
    ToolCost cost;
    config::Boxed<Json> data;
    config::Boxed<Json> visual;

    static ToolResult ok(std::string content) { return {std::move(content), true, {}, {}, {}}; }
    static ToolResult failure(std::string content) { return {std::move(content), false, {}, {}, {}}; }

    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace corvane
