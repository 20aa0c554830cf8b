#pragma once
// What a script call knows about its caller: the ids of the calling session
// and the services host functions may use. Every field is optional.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/boxed_value.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/services.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {
struct ToolContext;
class StateBackend;
class CronService;
}  // namespace corvane

namespace corvane::script_engine {

// The calling process with the kernel that answers its model calls.
struct ModelService {
    Pid pid;
    std::shared_ptr<KernelHandle> kernel;
};

// The calling process with the service that runs tools on its behalf.
struct ToolComposerService {
    Pid pid;
    std::shared_ptr<ToolComposer> composer;
};

struct ScriptCallContext {
    std::optional<ModelService> model;
    std::shared_ptr<StateBackend> state_store;
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    std::optional<std::string> template_;  // the agent template of the calling process
    std::shared_ptr<CronService> cron_service;
    std::optional<ToolComposerService> tool_composer;
    std::shared_ptr<ToolResultHistory> tool_results;
    std::shared_ptr<SubagentRunner> subagent_runner;
    std::optional<std::filesystem::path> temp_dir;
    std::shared_ptr<MessageBackend> message_store;
    config::Boxed<Json> config;

    // Every field a tool call carries, and the tool's own `config`.
    static ScriptCallContext from_tool_context(const ToolContext& ctx, std::optional<Json> config);

    // `text` with "{template}", "{agent}", "{user}" and "{session}" replaced by
    // the safe form of the context's values (characters other than ASCII
    // letters, digits and "-", ".", "@", "_" become "_"; "." and ".." become
    // "_" and "__"). Fails with "db path placeholder {user} requires caller
    // context that is not available" when a placeholder's value is missing.
    Result<std::string, std::string> expand_placeholders(std::string_view text) const;

    // The pid of `model`, else that of `tool_composer`.
    std::optional<Pid> caller_pid() const;
};

}  // namespace corvane::script_engine
