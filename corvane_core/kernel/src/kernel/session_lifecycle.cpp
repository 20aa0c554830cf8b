// Creating, resuming and closing sessions.
#include <boost/asio/use_awaitable.hpp>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"

namespace corvane {
namespace {

std::string upper_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

}  // namespace

boost::asio::awaitable<KernelResult<std::pair<Pid, bool>>> Kernel::create_session(
    std::string session_id, std::string template_name, std::optional<std::string> user_id,
    std::optional<TemplateVars> template_vars, std::optional<Budget> budget, bool unlimited,
    std::shared_ptr<const void> hold) {
    // One creation at a time per id, so that two first calls make one session.
    auto& lock = session_locks_[std::hash<std::string>{}(session_id) % session_locks_.size()];
    auto permit = co_await lock->acquire();

    if (sessions_->touch(session_id)) {
        // Read where the record is kept: the event takes its own copy of what
        // it names, and nothing else is copied (every turn of a session comes
        // this way). None for a session of another user.
        auto resumed = sessions_->read(session_id, [&](const Session& s) -> std::optional<events::SessionResumed> {
            if (user_id && s.user_id != user_id) return std::nullopt;
            return events::SessionResumed{s.pid, session_id, s.user_id, s.template_name, s.template_vars,
                                          platform::utc_now()};
        });
        if (resumed) {
            // A session belongs to its user: another user never continues it.
            if (!*resumed)
                co_return Err{KernelError::access_denied("session " + session_id + " belongs to another user")};
            const Pid pid = (*resumed)->pid;
            log::debug(kKernelLogTarget, "session resumed",
                       {{"session_id", session_id},
                        {"pid", pid.short_str()},
                        {"user_id", (*resumed)->user_id ? std::string_view(*(*resumed)->user_id) : std::string_view()}});
            co_await emit_event(KernelEvent(std::move(**resumed)));
            co_return std::pair(pid, false);
        }
    }

    std::optional<AgentConfig> tpl = co_await templates_->get(template_name);
    // A session the server no longer holds (a restart, an idle expiry, an
    // eviction) goes on from its stored messages for its own user only.
    auto stored = co_await stored_session(session_id, tpl ? tpl->max_context_tokens : kFallbackContextTokens);
    if (stored && (!stored->user_id || stored->user_id != user_id)) {
        if (stored->user_id)
            co_return Err{KernelError::access_denied("session " + session_id + " belongs to another user")};
        stored.reset();  // nobody proves a session without a user to be theirs: it starts afresh
    }
    if (stored) {
        if (stored->template_name != template_name) {
            template_name = stored->template_name;
            tpl = co_await templates_->get(template_name);
        }
        if (stored->template_vars) template_vars = stored->template_vars;
    }

    const std::string prefix(util::utf8_prefix(session_id, 12));
    const std::string process_name = template_name + "#" + prefix;
    std::optional<Budget> template_budget;
    std::optional<std::string> shared_group;
    Pid pid;
    if (tpl) {
        if (tpl->budget) template_budget = Budget::from_config(*tpl->budget);
        shared_group = tpl->budget_group;
        std::string instructions = tpl->instructions;
        if (template_vars) {
            for (const auto& [key, value] : *template_vars) {
                const std::string placeholder = "__" + upper_ascii(key) + "__";
                if (instructions.find(placeholder) != std::string::npos) {
                    replace_all(instructions, placeholder, value);
                    log::info(kKernelLogTarget, "template var substituted", {{"key", key}, {"val", value}});
                } else {
                    // Most instructions use few of the variables a channel
                    // gives: the server says once per agent, when it loads
                    // the agents, which of the chat's variables they lack.
                    log::debug(kKernelLogTarget, "template var " + placeholder + " not found in instructions",
                               {{"key", key}});
                }
            }
        }
        SpawnSpec spec;
        spec.name = process_name;
        spec.instructions = std::move(instructions);
        spec.tools = tpl->tools;
        spec.hooks = tpl->hooks;
        spec.welcome = tpl->welcome;
        spec.budget = template_budget;
        spec.max_context_tokens = tpl->max_context_tokens;
        spec.inherit_budget = tpl->inherit_budget;
        pid = (co_await spawn_process(std::move(spec))).value();
        set_output_schema(pid, tpl->output_schema.as_optional());
        if (tpl->model && !util::is_blank(*tpl->model)) {
            pin_model_config(pid, *tpl->model);
            log::info(kKernelLogTarget, "session pinned to model config",
                      {{"session_id", session_id}, {"child_pid", pid.short_str()}, {"template", template_name},
                       {"model", *tpl->model}});
        }
        log::info(kKernelLogTarget, "session created (template)",
                  {{"session_id", session_id}, {"child_pid", pid.short_str()}, {"template", template_name}});
    } else if (auto source = find_unbound_process_by_name(template_name)) {
        auto copy = co_await fork_process(*source, process_name);
        if (!copy.ok()) co_return Err{copy.error()};
        pid = *copy;
        log::info(kKernelLogTarget, "session created (fork)",
                  {{"session_id", session_id}, {"child_pid", pid.short_str()}, {"template", template_name}});
    } else if (auto unread = templates_->unread_agent(template_name)) {
        // Stand-in instructions would answer in the agent's name without
        // the operator's: the agent waits until its file reads.
        log::warn(kKernelLogTarget, "session refused: the agent's file did not read",
                  {{"session_id", session_id}, {"template", template_name}, {"file", unread->file},
                   {"line", unread->line}, {"error", unread->error}});
        co_return Err{KernelError::invalid_state("agent '" + template_name +
                                                 "' is not available: its configuration did not load")};
    } else {
        SpawnSpec spec;
        spec.name = process_name;
        spec.instructions = "You are " + template_name + ". Be helpful and concise.";
        // No tools: a name that no agent has grants nothing the operator did
        // not give an agent.
        spec.max_context_tokens = kFallbackContextTokens;
        pid = (co_await spawn_process(std::move(spec))).value();
        log::info(kKernelLogTarget, "session created (fallback)",
                  {{"session_id", session_id}, {"child_pid", pid.short_str()}, {"template", template_name}});
    }

    BudgetGroupId group;
    bool private_group = false;
    if (unlimited || bench_mode()) {
        if (auto found = budgets_->find_group_by_name("bench-unlimited")) {
            group = *found;
        } else {
            group = budgets_->create_group("bench-unlimited", Budget::unlimited());
            log::info(kKernelLogTarget, "created unlimited bench budget group", {{"id", group.short_str()}});
        }
    } else if (shared_group) {
        if (auto found = budgets_->find_group_by_name(*shared_group)) {
            group = *found;
        } else {
            group = budgets_->create_group(*shared_group, template_budget ? *template_budget : Budget::unlimited());
            log::info(kKernelLogTarget, "created shared budget group for template",
                      {{"id", group.short_str()}, {"group_name", *shared_group}});
        }
        log::info(kKernelLogTarget, "session joined shared budget group",
                  {{"session_id", session_id}, {"pid", pid.short_str()}, {"group_name", *shared_group}});
    } else {
        group = budgets_->create_group("session-" + prefix, budget ? *budget : Budget::make(4000, 50000, 200000));
        private_group = true;
    }
    auto assigned = budgets_->assign_group(pid, group);
    if (!assigned.ok()) co_return Err{assigned.error()};
    // A session id seen before carries on with what that session spent.
    co_await budgets_->resume_session(pid, session_id, group, private_group);

    if (stored) restore_context(pid, session_id, std::move(stored->messages));
    sessions_->insert(Session{session_id, template_name, user_id, pid, group, template_vars, platform::utc_now(),
                             platform::mono_now(), std::move(hold)});
    KernelEvent ev(events::SessionCreated{pid, session_id, user_id, template_name, template_vars, platform::utc_now()});
    co_await emit_event(std::move(ev));
    co_return std::pair(pid, !stored);
}

boost::asio::awaitable<std::optional<StoredConversation>> Kernel::stored_session(const std::string& session_id,
                                                                                 std::uint32_t max_tokens) {
    auto store = message_store();
    if (!store) co_return std::nullopt;
    // One read of the newest rows, as many as the context could hold.
    const std::string scope = session_scope(session_id);
    // A new session's id is told from memory, without a trip to the pool.
    if (!store->may_hold(scope)) co_return std::nullopt;
    const std::size_t limit = resume_row_limit(max_tokens);
    // A named lambda: g++ 12 mishandles a temporary one in a co_await's arguments.
    auto read = [store, scope, limit] { return store->recent(scope, limit); };
    auto rows = co_await platform::run_blocking(std::move(read));
    if (!rows.ok()) {
        log::warn(kKernelLogTarget, "session not resumed: its stored messages did not read",
                  {{"session_id", session_id}, {"error", rows.error()}});
        co_return std::nullopt;
    }
    co_return stored_conversation(rows.value());
}

void Kernel::restore_context(const Pid& pid, const std::string& session_id, std::vector<Message> messages) {
    const std::size_t count = messages.size();
    (void)processes_.with(pid, [&](Process& p) {
        // Pushed one by one: the context's own limits and trimming apply as
        // they did to the live conversation, the oldest left out first.
        p.restored.first = p.context.next_seq();
        for (auto& m : messages) {
            if (m.role == Role::User) p.last_user_message = m;
            p.context.push(std::move(m));
        }
        p.restored.second = p.context.next_seq();
    });
    log::info(kKernelLogTarget, "session resumed from the store",
              {{"session_id", session_id}, {"pid", pid.short_str()}, {"messages", count}});
}

namespace {
// How long closing a session waits for its stopped turn to end.
constexpr std::chrono::seconds kTurnEndWait{10};
}  // namespace

boost::asio::awaitable<bool> Kernel::close_session(const std::string& session_id) {
    auto record = sessions_->get(session_id);
    if (!record) {
        // A session the server let go (an idle expiry, a restart) is closed
        // where it is kept: it no longer resumes.
        if (!co_await stored_session(session_id, kOwnerTokens)) co_return false;
        log::info(kKernelLogTarget, "stored session closed", {{"session_id", session_id}});
        co_await record_closing(session_id);
        co_return true;
    }
    log::info(kKernelLogTarget, "session closed", {{"session_id", session_id}, {"pid", record->pid.short_str()}});
    // A turn in the middle of its answer is stopped (its client hears that
    // the session was closed) and its end awaited, as the session's next
    // message would, so that nothing of it is written after the session's
    // end; one already keeping its answer ends with it.
    auto last = co_await turns_->open_turn(record->pid, InFlight::awaited(kTurnEndWait, TurnReason::SessionClosed));
    if (!last)
        log::warn(kKernelLogTarget, "closing a session whose turn did not end in time",
                  {{"session_id", session_id}, {"pid", record->pid.short_str()}});
    turns_->end_turn(last);
    co_await emit_session_closed(session_id, record->pid);
    co_await record_closing(session_id);
    (void)co_await kill_process_tree(record->pid);
    budgets_->remove_group_if_unused(record->budget_group);
    close_session_resources(session_id);
    co_return true;
}

boost::asio::awaitable<void> Kernel::record_closing(const std::string& session_id) {
    auto store = message_store();
    if (!store) co_return;
    // On the disk before the close is answered: a closed session never resumes.
    auto queued = co_await store->append_queued(session_scope(session_id), "system", std::string(kSessionClosedKind),
                                                "", std::nullopt);
    Result<void> synced = queued;
    if (synced.ok()) synced = co_await store->sync();
    if (!synced.ok())
        log::warn(kKernelLogTarget, "the session's closing is not stored",
                  {{"session_id", session_id}, {"error", synced.error()}});
}

boost::asio::awaitable<void> Kernel::emit_session_closed(const std::string& session_id, const Pid& pid) {
    auto record = sessions_->get(session_id);
    events::SessionClosed closed{pid, session_id, {}, {}, {}, platform::utc_now()};
    if (record) {
        closed.user_id = record->user_id;
        closed.template_name = record->template_name;
        closed.template_vars = record->template_vars;
    }
    KernelEvent ev(std::move(closed));
    co_await emit_event(std::move(ev));
}

}  // namespace corvane
