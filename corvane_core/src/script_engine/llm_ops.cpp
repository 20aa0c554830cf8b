// Model host operations: one model call of the calling process.
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/run_io.hpp"

namespace corvane::script_engine {

HostResult<std::string> host_llm(const ScriptCallContext& ctx, StructuredLlmRequest request) {
    if (!ctx.model || !ctx.model->kernel) return Err{std::string("llm: no LLM service attached to this script call")};
    auto kernel = ctx.model->kernel;
    const Pid caller = ctx.model->pid;
    // The lambda borrows the locals by reference and moves the request out, so it can do its work
    // once only, and only while this frame is alive.
    return run_io<std::string>([&]() { return kernel->structured_llm(caller, std::move(request)); });
}

HostResult<Json> host_llm_json(const ScriptCallContext& ctx, StructuredLlmRequest request) {
    auto answer = host_llm(ctx, std::move(request));
    // Errors of host_llm pass through unchanged; only an answer that doesn't parse gets the
    // llm_json prefix.
    if (!answer.ok()) return Err{answer.error()};
    try {
        return Json::parse(*answer);
    } catch (const Json::parse_error& e) {
        return Err{"llm_json: response is not valid JSON: " + std::string(e.what())};
    }
}

}  // namespace corvane::script_engine
