#pragma once
// Kernel calls that a process makes, and their results.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/config/boxed_value.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/ipc.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

// The owner of a state key.
struct StateScope {
    enum class Kind : std::uint8_t { Session = 0, User = 1, Agent = 2 };
    Kind kind = Kind::Session;
    std::string id;

    // "session:", "user:" or "agent:" followed directly by the id.
    std::string key() const;

    // A scope from a kind name ("session", "user", "agent", exact) and an id,
    // trimmed of surrounding white space. Fails with "scope id must not be
    // empty" (checked first) or "unknown scope kind: " and the kind.
    static Result<StateScope, std::string> parse(std::string_view kind, std::string_view id);

    // The scope a script or plug-in call names ("user", "agent", "session"),
    // with the id its call context holds for it: "no user id in this call
    // context" (and likewise) when it holds none, "unknown scope: " and the
    // name for any other name.
    static Result<StateScope, std::string> of_call(std::string_view name, const std::optional<std::string>& user_id,
                                                   const std::optional<std::string>& agent,
                                                   const std::optional<std::string>& session_id);
};

namespace syscall {
struct Spawn {
    std::string name;
    std::string instructions;
    std::vector<std::string> tools;
    std::optional<std::vector<Message>> context;
    std::optional<Budget> budget;
};
struct Fork {};
struct Kill {
    Pid target;
};
struct Yield {};
struct Send {
    Pid target;
    IpcPayload payload;
};
struct Recv {};
struct ToolCall {
    std::string name;
    config::Boxed<Json> arguments;  // empty for null
};
struct SetState {
    StateScope scope;
    std::string key;
    config::Boxed<Json> value;  // empty for null
    std::optional<std::uint64_t> ttl_secs;
};
struct GetState {
    StateScope scope;
    std::string key;
};
struct DeleteState {
    StateScope scope;
    std::string key;
};
struct Checkpoint {};
struct Restore {
    std::string checkpoint_id;
};
}  // namespace syscall

using Syscall = std::variant<syscall::Spawn, syscall::Fork, syscall::Kill, syscall::Yield, syscall::Send,
                             syscall::Recv, syscall::ToolCall, syscall::SetState, syscall::GetState,
                             syscall::DeleteState, syscall::Checkpoint, syscall::Restore>;

namespace syscall_result {
struct Spawned {
    Pid pid;
};
struct Forked {
    Pid pid;
};
struct Killed {};
struct Yielded {};
struct Sent {};
struct Received {
    IpcMessage message;
};
struct ToolResult {
    corvane::ToolResult result;
};
struct StateSet {};
struct StateValue {
    config::Boxed<Json> value;
};
struct StateDeleted {
    bool existed = false;
};
struct Checkpointed {};
struct Restored {};
struct Error {
    KernelError code;
};
}  // namespace syscall_result

using SyscallResult =
    std::variant<syscall_result::Spawned, syscall_result::Forked, syscall_result::Killed,
                 syscall_result::Yielded, syscall_result::Sent, syscall_result::Received,
                 syscall_result::ToolResult, syscall_result::StateSet, syscall_result::StateValue,
                 syscall_result::StateDeleted, syscall_result::Checkpointed, syscall_result::Restored,
                 syscall_result::Error>;

}  // namespace corvane
