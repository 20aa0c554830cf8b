#pragma once
// The kernel's view of tools: who may call a tool, the registry entry with
// what the model is shown of it, the per-session history of tool results, and
// the limits applied to what a tool returns.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/tool_definition.hpp"

namespace corvane {

class ToolHandler;

// Who may call a tool.
struct ToolAccessPolicy {
    struct Open {};
    struct AllowList {
        std::vector<std::string> callers;
    };
    struct DenyList {
        std::vector<std::string> callers;
    };
    std::variant<Open, AllowList, DenyList> rule = Open{};

    // Whether `caller` may call this tool.
    bool admits(const std::string& caller) const;
};

// A warning attached to a tool result that matches the rule.
struct WarningRule {
    bool empty_content = false;
    std::optional<std::string> contains;
    bool failed = false;
    std::string message;

    // One rule from a JSON object (members taken in ascending key order).
    static Result<WarningRule, config::ConfigError> from_json_object(const Json& value);
    // One rule from a JSON value: an object, or an array of the four values in key order.
    static Result<WarningRule, config::ConfigError> from_json_value(const Json& value);

    friend bool operator==(const WarningRule&, const WarningRule&) = default;
};

// Whether a tool result draws the rule's warning: blank content with
// `empty_content`, failure with `failed`, else `contains` (case-insensitive).
bool warning_rule_matches(const WarningRule& rule, const ToolResult& result);

// One entry of the kernel's tool registry.
struct RegisteredTool {
    ToolDefinition definition;
    ToolAccessPolicy access;
    std::shared_ptr<ToolHandler> handler;
    std::vector<WarningRule> warning_rules;
};

using ToolRegistry = std::map<std::string, RegisteredTool>;

// False when the registry has no tool of that name; otherwise the tool's rule decides.
bool tool_access_allows(const ToolRegistry& registry, const std::string& name, const std::string& caller);

// One recorded tool call of a session.
struct ToolCallRecord {
    std::string tool_name;
    ToolResult result;
};

// The most recent tool results of each session (64 per session).
class ToolResultHistory {
public:
    static constexpr std::size_t kPerSession = 64;

    void record(const std::string& session_id, std::string tool_name, ToolResult result);
    // Records of `tool_name` in the session, newest first, at most `limit`.
    std::vector<ToolCallRecord> query(const std::string& session_id, const std::string& tool_name,
                                      std::size_t limit) const;
    void remove_session(const std::string& session_id);
    bool has_session(const std::string& session_id) const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::deque<ToolCallRecord>> by_session_;
};

namespace kernel {

// Number of Unicode scalar values in UTF-8 text.
std::size_t char_count(std::string_view text);

// Cuts `text` to `limit` characters and appends the truncation notice; 0 means no limit.
// True when it cut.
bool truncate_chars(std::string& text, std::uint64_t limit);

// Absent when `value` matches `schema`; otherwise up to five problems as
// "<json pointer>: <description>" joined by "; ", or "invalid output_schema: ..."
// when the schema does not compile.
std::optional<std::string> validate_against_schema(const Json& schema, const Json& value);

}  // namespace kernel
}  // namespace corvane
