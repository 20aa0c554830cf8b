#pragma once
// Value types that the kernel and the turn engine pass around: identifiers,
// context messages, tool calls and results, inter-process messages.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/util/json.hpp"

namespace corvane {

// A random version-4 UUID. Shown in logs, error texts and events by its first
// eight hexadecimal digits.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& b) : bytes_(b) {}

    static Uuid new_v4();
    // Parses the 36-character hyphenated form (either case).
    static std::optional<Uuid> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string hyphenated() const;  // 36 lower-case characters
    void append_hyphenated(std::string& out) const;
    std::string short_str() const;   // the first eight characters

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& u) const noexcept;
};

// Identifier of a process.
class Pid : public Uuid {
public:
    Pid() = default;
    explicit Pid(const Uuid& u) : Uuid(u) {}
    static Pid new_random() { return Pid(Uuid::new_v4()); }
    static std::optional<Pid> parse(std::string_view text);
    friend bool operator==(const Pid&, const Pid&) = default;
};

// Identifier of a budget group.
class BudgetGroupId : public Uuid {
public:
    BudgetGroupId() = default;
    explicit BudgetGroupId(const Uuid& u) : Uuid(u) {}
    static BudgetGroupId new_random() { return BudgetGroupId(Uuid::new_v4()); }
    friend bool operator==(const BudgetGroupId&, const BudgetGroupId&) = default;
};

// Log forms: "Pid(<36 chars>)", "BudgetGroupId(<36 chars>)", "None" / "Some(...)".
std::string log_full(const Pid& pid);
std::string log_full(const BudgetGroupId& id);
std::string log_full(const std::optional<Pid>& pid);
std::string log_full(const std::optional<BudgetGroupId>& id);

enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3 };

std::string_view role_name(Role role);  // "system", "user", "assistant", "tool"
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
    bool success = true;
    ToolCost cost;
    std::optional<Json> data;
    std::optional<Json> visual;

    static ToolResult ok(std::string content) { return {std::move(content), true, {}, {}, {}}; }
    static ToolResult failure(std::string content) { return {std::move(content), false, {}, {}, {}}; }

    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

enum class Signal : std::uint8_t { Terminate = 0, Pause = 1, Resume = 2, Interrupt = 3 };

struct SpawnRequestPayload {
    std::string name;
    std::string instructions;
    std::optional<std::vector<Message>> context;
    friend bool operator==(const SpawnRequestPayload&, const SpawnRequestPayload&) = default;
};

struct SpawnResultPayload {
    Pid child_pid;
    bool success = false;
    std::string output;
    friend bool operator==(const SpawnResultPayload&, const SpawnResultPayload&) = default;
};

// Text, Json, Signal, SpawnRequest, SpawnResult, in this order.
using IpcPayload = std::variant<std::string, Json, Signal, SpawnRequestPayload, SpawnResultPayload>;

struct IpcMessage {
    Pid from;
    Pid to;
    IpcPayload payload;
};

}  // namespace corvane

template <>
struct std::hash<corvane::Pid> {
    std::size_t operator()(const corvane::Pid& p) const noexcept { return corvane::UuidHash{}(p); }
};
template <>
struct std::hash<corvane::BudgetGroupId> {
    std::size_t operator()(const corvane::BudgetGroupId& p) const noexcept { return corvane::UuidHash{}(p); }
};
