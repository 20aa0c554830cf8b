// Running one tool call for a process.
#include <chrono>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/exception_text.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

// Runs in a fixed order: look up the tool, check access, build the context, run the handler, cut
// the text, book the cost, finish the job if this was job_done, and record the call. Refusals come
// back as failed results, and they return before any cost is booked or any call recorded.
boost::asio::awaitable<ToolResult> Kernel::execute_tool_call(const Pid& pid, const std::string& name, Json args,
                                                             bool from_model) {
    ToolCatalog::Lookup found = co_await tools_->lookup(name, pid.short_str());
    const std::optional<RegisteredTool>& entry = found.entry;
    if (!entry) co_return ToolResult::failure("unknown tool: " + name);
    // A model may only use the tools its process was offered.
    if (!found.allowed || (from_model && !tool_offered_to(pid, name)))
        co_return ToolResult::failure("access denied to tool: " + name);

    EventIdentity id = sessions_->identity_of(pid);
    // A process outside any session runs tools too; its template fields stay unset and its call is
    // not recorded below.
    auto session = id.session_id ? sessions_->get(*id.session_id) : std::nullopt;
    ToolContext ctx;
    ctx.caller_pid = pid;
    ctx.kernel = self_handle();
    ctx.cron_service = cron_service();
    ctx.session_id = id.session_id;
    ctx.user_id = id.user_id;
    if (session) {
        ctx.template_vars = session->template_vars;
        ctx.template_name = session->template_name;
    }
    ctx.state_store = state_store();
    ctx.tool_history = tool_call_log_;
    // One kernel handle fills three roles in the context: kernel, sub-agent runner and tool
    // composer.
    ctx.subagent_runner = ctx.kernel;
    ctx.tool_composer = ctx.kernel;
    ctx.workflow_service = workflow_service();
    ctx.message_store = message_store();
    ctx.temp_dir = temp_dirs_->dir_of(id.session_id);
    ProgressReporter reporter = progress_reporter(pid, name);
    // The sink holds its own copy of the reporter, so it does not depend on this local variable.
    ProgressSink progress = [reporter](std::string message) { reporter(std::move(message)); };

    // The arguments are passed as a copy because complete_job still needs them after the handler
    // has run.
    ToolResult result = co_await call_guarded(entry->handler, name, pid, std::move(ctx), args, std::move(progress));
    // Cutting comes before the later steps, so the log records the same shortened text that the
    // caller gets.
    if (kernel::truncate_chars(result.content, tool_result_limit_))
        log::warn(kKernelLogTarget, "tool result truncated",
                  {{"pid", pid.short_str()}, {"tool", name}, {"limit", tool_result_limit_}});
    // Failed calls are counted and charged like successful ones. If the process has gone in the
    // meantime, nothing is booked.
    processes_.with(pid, [&](Process& p) {
        p.cost_tracker.monetary_micros += result.cost.monetary_micros;
        p.cost_tracker.tool_duration_ms += result.cost.duration_ms;
        p.cost_tracker.token_surcharge += result.cost.token_surcharge;
        p.cost_tracker.tool_call_count += 1;
    });
    // This must stay ahead of the recording: a schema mismatch turns the successful result into a
    // failed one, and the log has to hold that final outcome.
    if (name == "job_done" && result.success) complete_job(pid, args, result);
    if (session) tool_call_log_->record(session->session_id, name, result);
    co_return result;
}

// Turns an exception from the handler into a failed result, so one bad tool call does not end the
// caller's turn. Name and pid are references that are read again after the await, so the caller
// must keep both alive until this finishes.
boost::asio::awaitable<ToolResult> Kernel::call_guarded(std::shared_ptr<ToolHandler> handler, const std::string& name,
                                                        const Pid& pid, ToolContext ctx, Json args,
                                                        ProgressSink progress) {
    std::optional<std::string> panic;
    try {
        co_return co_await handler->execute_in_context(std::move(ctx), std::move(args), std::move(progress));
    } catch (const std::exception& e) {
        // Abandonment is not a tool failure; swallowing it here would let a coroutine that is
        // being torn down carry on.
        if (util::is_abandoned(e)) throw;  // the caller itself is being abandoned
        panic = e.what();
    } catch (...) {
        panic = "unknown panic";
    }
    log::error(kKernelLogTarget, "tool handler panicked — recovered gracefully",
               {{"pid", pid.short_str()}, {"tool", name}, {"panic", *panic}});
    co_return ToolResult::failure("Tool '" + name + "' panicked: " + *panic +
                                  ". The error has been logged and the system continues running.");
}

// Runs a tool on behalf of no process: the caller pid is made up for this call and the session
// fields stay unset. The result comes back without the cutting, cost booking and recording that
// execute_tool_call does.
boost::asio::awaitable<Result<ToolResult, std::string>> Kernel::execute_tool(const std::string& name, Json args) {
    std::shared_ptr<ToolHandler> handler = co_await tools_->handler_of(name);
    if (!handler) co_return Err{"unknown tool: " + name};
    ToolContext ctx;
    ctx.caller_pid = Pid::new_random();
    ctx.kernel = self_handle();
    ctx.subagent_runner = ctx.kernel;
    ctx.tool_composer = ctx.kernel;
    ctx.cron_service = cron_service();
    ctx.state_store = state_store();
    ctx.workflow_service = workflow_service();
    ctx.message_store = message_store();
    ctx.tool_history = tool_call_log_;
    // The pid is copied because the context is moved in the same call; a reference into it would
    // point at a moved-from object.
    const Pid caller = ctx.caller_pid;
    ProgressSink discard = [](std::string) {};
    co_return co_await call_guarded(std::move(handler), name, caller, std::move(ctx), std::move(args), std::move(discard));
}

// The check and the ending happen in one callback, so others see the exit reason, output and
// terminated state together.
void Kernel::complete_job(const Pid& pid, const Json& args, ToolResult& result) {
    processes_.with(pid, [&](Process& p) {
        if (p.output_schema) {
            if (auto problem = kernel::validate_against_schema(*p.output_schema, args)) {
                // On a mismatch the process is left as it was, so its model can call job_done
                // again with better arguments. Data and visual are cleared so that the failure
                // carries nothing from the successful run.
                result.success = false;
                result.data.reset();
                result.visual.reset();
                result.content = "job_done arguments do not match the required schema: " + *problem;
                return;
            }
        }
        const Json* reason = args.is_object() && args.contains("reason") ? &args["reason"] : nullptr;
        // A reason counts if it is a string: {"reason": "done"} gives "done", while {"reason": 5}
        // or no reason gives "task completed".
        p.exit_reason = reason && reason->is_string() ? reason->get<std::string>() : std::string("task completed");
        // The whole argument object becomes the output, including the reason if there is one.
        p.output = args;
        p.state = ProcessState::terminated(0);
        log::info(kKernelLogTarget, "job_done: process completed", {{"caller_pid", pid.short_str()}});
    });
}

}  // namespace corvane
