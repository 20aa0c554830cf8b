#pragma once
// The kernel as tools, scripts and hooks see it. A holder that needs only one
// role can be given the smaller interface (a SubagentRunner, a ToolComposer).
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/services.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

// A one-shot model call whose answer may have to match a JSON schema.
struct StructuredLlmRequest {
    std::string user;
    std::optional<std::string> system;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    config::Boxed<Json> output_schema;
};

// A task handed to a short-lived child agent.
struct SubagentRequest {
    std::string name;
    std::string task;
    std::vector<std::string> tools;
    std::optional<std::string> template_name;
    std::optional<std::string> instructions;
    std::optional<Budget> budget;  // the child's own limits; none for the default
    config::Boxed<Json> output_schema;
};

struct SubagentOutcome {
    std::string answer;
    config::Boxed<Json> data;  // the child's job_done arguments
    Pid pid;
};

class StructuredLlm {
public:
    virtual ~StructuredLlm() = default;
    // The answer text, or an error text.
    virtual boost::asio::awaitable<Result<std::string, std::string>> structured_llm(const Pid& caller,
                                                                                    StructuredLlmRequest request) = 0;
};

class SubagentRunner {
public:
    virtual ~SubagentRunner() = default;
    virtual boost::asio::awaitable<Result<SubagentOutcome, std::string>> run_subagent(const Pid& caller,
                                                                                      SubagentRequest request) = 0;
};

class ToolComposer {
public:
    virtual ~ToolComposer() = default;
    // Runs a tool for `caller` exactly as its own tool call would run.
    virtual boost::asio::awaitable<ToolResult> call_tool(const Pid& caller, const std::string& name, Json args) = 0;
    // The definitions of the tools offered to `pid`, in its order.
    virtual boost::asio::awaitable<std::vector<ToolDefinition>> list_tools(const Pid& pid) = 0;
};

// What a child spawned for `parent` by a tool or a hook is given.
SpawnSpec child_spec(const Pid& parent, std::string name, std::string instructions,
                     std::optional<std::string> model = std::nullopt);

class KernelHandle : public StructuredLlm, public SubagentRunner, public ToolComposer {
public:
    // The one way a process is made: as `spec` says (process_control.hpp).
    virtual boost::asio::awaitable<KernelResult<Pid>> spawn_process(SpawnSpec spec) = 0;
    // A child with no tools, no hooks and a small budget, pinned like its
    // parent (with `model`, answering with that model): spawn_process with
    // child_spec's spec.
    boost::asio::awaitable<Result<Pid, std::string>> spawn(const Pid& parent, std::string name,
                                                           std::string instructions);
    boost::asio::awaitable<Result<Pid, std::string>> spawn_with_model(const Pid& parent, std::string name,
                                                                      std::string instructions,
                                                                      std::optional<std::string> model);
    // Delivers a user message, runs one turn and answers the newest assistant answer.
    virtual boost::asio::awaitable<Result<std::string, std::string>> send_and_run(const Pid& pid,
                                                                                  std::string message) = 0;
    virtual boost::asio::awaitable<void> kill(const Pid& pid) = 0;
    // The tools of the template `template_name` that `caller` is offered
    // itself, in the template's order; none when there is no such template.
    virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> template_tools_offered_to(
        const Pid& caller, const std::string& template_name) = 0;
    // Both complete at once.
    virtual std::shared_ptr<MessageBackend> message_store() const = 0;
    virtual std::shared_ptr<CronService> cron_service() const = 0;
};

}  // namespace corvane
