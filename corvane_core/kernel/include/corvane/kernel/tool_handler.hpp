#pragma once
// The interface every tool implements.
//
// A tool that needs nothing from the kernel implements only `execute`:
//
//   class EchoTool : public corvane::ToolHandler {
//   public:
//       boost::asio::awaitable<corvane::ToolResult> execute(corvane::Json args) override {
//           co_return corvane::ToolResult::ok(args.value("text", ""));
//       }
//   };
//
// A tool that reports progress overrides `execute_streaming` and calls the
// sink; one that needs its caller's session or the kernel's services
// overrides `execute_in_context`. The kernel only ever calls
// `execute_in_context`; the defaults route the call down to `execute`.
// Failure is a ToolResult with success false; an exception escaping a tool
// is caught by the kernel and turned into a failed result.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/services.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

// Receives a running tool's progress messages; never waits.
using ProgressSink = std::function<void(std::string)>;

// What a tool call receives about its caller.
struct ToolContext {
    Pid caller_pid;
    std::shared_ptr<KernelHandle> kernel;
    std::shared_ptr<CronService> cron_service;
    std::optional<TemplateVars> template_vars;
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    std::optional<std::string> template_name;
    std::shared_ptr<StateBackend> state_store;
    std::shared_ptr<ToolResultHistory> tool_history;
    std::shared_ptr<SubagentRunner> subagent_runner;
    std::shared_ptr<WorkflowService> workflow_service;
    std::shared_ptr<ToolComposer> tool_composer;
    std::shared_ptr<MessageBackend> message_store;
    std::optional<std::filesystem::path> temp_dir;
};

class ToolHandler {
public:
    virtual ~ToolHandler() = default;
    virtual boost::asio::awaitable<ToolResult> execute(Json args) = 0;
    virtual boost::asio::awaitable<ToolResult> execute_streaming(Json args, ProgressSink progress);
    virtual boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress);
};

}  // namespace corvane
