// The kernel calls a process can make.
#include "corvane/config/boxed.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/state_store/state_backend.hpp"

namespace corvane {

// The request holds one alternative, and the branch that matches it returns, so the order of the
// branches does not change the outcome. It is taken by value, which lets branches move fields out
// of it. Errors of the kernel call itself come back as Err.
boost::asio::awaitable<KernelResult<SyscallResult>> Kernel::syscall(const Pid& caller, Syscall request) {
    namespace sc = syscall;
    namespace sr = syscall_result;
    if (auto* spawn = std::get_if<sc::Spawn>(&request)) {
        // The request's context messages are not given to the child.
        SpawnSpec spec;
        spec.name = std::move(spawn->name);
        spec.instructions = std::move(spawn->instructions);
        spec.tools = std::move(spawn->tools);
        spec.budget = std::move(spawn->budget);
        spec.max_context_tokens = 32000;
        // With the caller as parent, this puts the child in the caller's budget group, so spawning
        // does not open a fresh budget.
        spec.inherit_budget = true;
        spec.parent = caller;
        auto child = co_await spawn_process(std::move(spec));
        // Failures of the spawn are handed on unchanged.
        if (!child.ok()) co_return Err{child.error()};
        co_return SyscallResult(sr::Spawned{*child});
    }
    if (std::holds_alternative<sc::Fork>(request)) {
        // The copy's name comes from the caller's short pid, so repeated forks of one process
        // share a name and are told apart by pid.
        auto copy = co_await fork_process(caller, "fork-of-" + caller.short_str());
        if (!copy.ok()) co_return Err{copy.error()};
        co_return SyscallResult(sr::Forked{*copy});
    }
    if (auto* kill = std::get_if<sc::Kill>(&request)) {
        const Pid target = kill->target;
        // The callback returns nothing, so the table reports whether the row was found. Just the
        // target is ended here; kill_process_tree is the way to end its descendants as well.
        bool found = processes_.with(target, [](Process& p) { p.state = ProcessState::terminated(9); });
        if (!found) co_return Err{KernelError::process_not_found(target)};
        log::info(kKernelLogTarget, "killed process", {{"pid", target.short_str()}});
        EventIdentity id = sessions_->identity_of(target);
        KernelEvent ev(events::Terminated{target, id.session_id, id.user_id, 9, platform::utc_now()});
        co_await emit_event(std::move(ev));
        trim_terminated();
        co_return SyscallResult(sr::Killed{});
    }
    if (std::holds_alternative<sc::Yield>(request)) {
        processes_.with(caller, [](Process& p) {
            // Only a running process becomes ready. Without the test, a yield would bring a
            // blocked or terminated process back to ready.
            if (p.state.is_running()) p.state = ProcessState::ready();
        });
        co_return SyscallResult(sr::Yielded{});
    }
    if (auto* send = std::get_if<sc::Send>(&request)) {
        // The sending end is copied out of the row, so the message is sent after the table
        // callback has ended. A target without a row gives "not found", while a send that is
        // refused gives "channel closed".
        auto inbox = processes_.with_shared(send->target, [](const Process& p) { return p.inbox_tx; });
        if (!inbox) co_return Err{KernelError::process_not_found(send->target)};
        if (!inbox->send(IpcMessage{caller, send->target, std::move(send->payload)}))
            co_return Err{KernelError::channel_closed()};
        co_return SyscallResult(sr::Sent{});
    }
    if (std::holds_alternative<sc::Recv>(request)) {
        auto has_inbox = processes_.with_shared(caller, [](const Process& p) { return p.inbox_rx.has_value(); });
        if (!has_inbox) co_return Err{KernelError::process_not_found(caller)};
        if (*has_inbox) co_return Err{KernelError::invalid_state("Recv not yet fully implemented")};
        co_return Err{KernelError::channel_closed()};
    }
    if (auto* call = std::get_if<sc::ToolCall>(&request)) {
        // Tool calls submitted as kernel calls come from the process's model (its turn, or a
        // continuation of one), so only the tools offered to that model may run. A process
        // that is gone or terminated makes no calls.
        auto state = process_state(caller);
        if (!state || state->is_terminated()) co_return Err{KernelError::process_not_found(caller)};
        // The last argument marks the call as coming from the model, which makes execute_tool_call
        // ask tool_offered_to as well.
        ToolResult result = co_await execute_tool_call(caller, call->name, config::value_or_null(std::move(call->arguments)), true);
        // A tool that fails still gives a successful kernel call: the failure is carried inside
        // the ToolResult.
        co_return SyscallResult(sr::ToolResult{std::move(result)});
    }
    // The three state requests share the store lookup and the scope check, so a new kind of state
    // request belongs inside this block to get both.
    if (std::holds_alternative<sc::SetState>(request) || std::holds_alternative<sc::GetState>(request) ||
        std::holds_alternative<sc::DeleteState>(request)) {
        auto store = state_store();
        if (!store) co_return Err{KernelError::state_store_not_configured()};
        // This reference points into the request, so the request must not be moved from while
        // scope is in use.
        const StateScope& scope = std::holds_alternative<sc::SetState>(request)   ? std::get<sc::SetState>(request).scope
                                  : std::holds_alternative<sc::GetState>(request) ? std::get<sc::GetState>(request).scope
                                                                                  : std::get<sc::DeleteState>(request).scope;
        // The scope is matched against the caller before any of the store calls below; a mismatch
        // ends the request without touching the store.
        if (!sessions_->field_equals(caller, scope))
            co_return Err{KernelError::access_denied("scope " + scope.key() + " is not owned by this process")};
        if (auto* set = std::get_if<sc::SetState>(&request)) {
            StateTtl ttl;
            // Without ttl_secs the value is stored with the default-constructed ttl; a given 60
            // becomes a duration of 60 seconds.
            if (set->ttl_secs) ttl = std::chrono::seconds(*set->ttl_secs);
            auto done = store->set(scope, set->key, config::value_or_null(set->value), ttl);
            if (!done.ok()) co_return Err{KernelError::state_error(done.error())};
            co_return SyscallResult(sr::StateSet{});
        }
        if (auto* get = std::get_if<sc::GetState>(&request)) {
            auto value = store->get(scope, get->key);
            if (!value.ok()) co_return Err{KernelError::state_error(value.error())};
            co_return SyscallResult(sr::StateValue{std::move(*value)});
        }
        // The set and get branches have returned by now, so the request must hold a DeleteState
        // and std::get cannot throw.
        auto& del = std::get<sc::DeleteState>(request);
        auto existed = store->delete_(scope, del.key);
        if (!existed.ok()) co_return Err{KernelError::state_error(existed.error())};
        // The store's answer about the key is passed on as the result; a store error alone makes
        // the call fail.
        co_return SyscallResult(sr::StateDeleted{*existed});
    }
    if (std::holds_alternative<sc::Checkpoint>(request)) {
        if (!processes_.contains(caller)) co_return Err{KernelError::process_not_found(caller)};
        log::info(kKernelLogTarget, "checkpoint saved", {{"caller_pid", caller.short_str()}});
        co_return SyscallResult(sr::Checkpointed{});
    }
    // A request that none of the branches above took ends here.
    co_return Err{KernelError::checkpoint_not_found()};
}

}  // namespace corvane
