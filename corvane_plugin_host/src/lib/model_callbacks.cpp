// llm and run_agent: synchronous for the plug-in, the work on a scoped
// thread with a runtime of its own.
#include <cmath>

#include "callbacks.hpp"
#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/agent_run.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host::callbacks {

int32_t llm(const HostApi* host, const LlmRequest* request, AbiStr* reply) {
    if (reply) *reply = AbiStr{nullptr, 0};
    PluginCallContext* ctx = call_context(host);
    if (!ctx || !ctx->model || !request) return CV_FAILED;
    StructuredLlmRequest call;
    call.user = read_abi_text(request->user);
    if (!abi_absent(request->system)) call.system = read_abi_text(request->system);
    if (request->max_tokens != 0) call.max_tokens = request->max_tokens;
    if (!std::isnan(request->temperature)) call.temperature = request->temperature;
    std::shared_ptr<KernelHandle> model = ctx->model;
    const Pid pid = ctx->pid;
    Result<std::string, std::string> answer = Err{std::string()};
    try {
        answer = script_engine::run_io<std::string>(
            [&] { return model->structured_llm(pid, std::move(call)); });
    } catch (const std::exception&) {
        return CV_FAILED;
    }
    if (!answer) return CV_FAILED;
    AbiStr kept = ctx->keep_text(std::move(*answer));
    if (reply) *reply = kept;
    return CV_OK;
}

int32_t run_agent(const HostApi* host, AbiStr template_name, AbiStr session_key, AbiStr user_id, AbiStr message,
                  AbiStr* reply) {
    if (reply) *reply = AbiStr{nullptr, 0};
    PluginCallContext* ctx = call_context(host);
    if (!ctx || !ctx->runner || !ctx->conversations) return CV_FAILED;
    AgentRunRequest request;
    request.session_key = read_abi_text(session_key);
    request.template_name = read_abi_text(template_name);
    request.message = read_abi_text(message);
    if (!abi_absent(user_id)) request.user_id = read_abi_text(user_id);
    request.conversations = ctx->conversations;
    request.runner = ctx->runner;
    Result<std::string, std::string> answer = Err{std::string()};
    try {
        answer = script_engine::run_io<std::string>([&] { return agent_turn_task(std::move(request)); });
    } catch (const std::exception&) {
        return CV_FAILED;
    }
    if (!answer) return CV_FAILED;
    AbiStr kept = ctx->keep_text(std::move(*answer));
    if (reply) *reply = kept;
    return CV_OK;
}

}  // namespace corvane::plugin_host::callbacks
