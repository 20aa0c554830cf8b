#include <boost/asio/awaitable.hpp>

#include <exception>
#include <string>
#include <vector>

#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

boost::asio::awaitable<std::vector<HookEntry>> Kernel::hooks_for(const Pid& pid) {
    auto names = processes_.with_shared(pid, [](const Process& p) { return p.hook_names; })
                     .value_or(std::vector<std::string>{});
    co_return co_await hooks_->named(names);
}

boost::asio::awaitable<void> Kernel::persist_message(const Pid& pid, const std::string& role, const std::string& kind,
                                                     const std::string& content, const std::optional<std::string>& meta) {
    auto store = message_store();
    if (!store) co_return;
    // Queued: the turn does not wait for the disk here. It is stored before
    // the turn's end is reported (sync_stores), and reads see it at once.
    // A user message names the session's user and agent: what resuming the
    // session from the store checks and restores.
    const bool owned = role == "user" && kind == "message" && !meta;
    struct Stored {
        std::string scope;
        std::optional<std::string> meta;
    };
    auto stored = sessions_->read_of_pid(pid, [&](const Session& s) {
        return Stored{session_scope(s.session_id),
                      owned ? std::optional(user_message_meta(s.user_id, s.template_name, s.template_vars)) : meta};
    });
    if (!stored) co_return;
    // A message of an open turn is stored with the turn's end.
    auto queued = co_await store->append_queued(stored->scope, role, kind, content, std::move(stored->meta),
                                                turns_->has_turn(pid));
    if (!queued.ok())
        log::debug(kKernelLogTarget, "failed to persist session message",
                   {{"pid", pid.short_str()}, {"error", queued.error()}});
}

boost::asio::awaitable<Result<void>> Kernel::sync_stores(std::optional<Pid> pid) {
    std::vector<std::shared_ptr<KernelListener>> listeners;
    {
        auto guard = co_await listeners_.read();
        listeners = *guard;
    }
    // Every store is asked at once (a store's sync asks its writer when it is
    // called): each wait covers what was handed to that store up to now, and
    // no wait adds to another. They are awaited one after the other: a wait
    // that is over by then costs the turn's thread no wake-up. The message
    // store and the event database wait for a data sync of their journals,
    // the JSONL log (the first listener) only for a write, so the message
    // store comes first and the listeners from the last.
    std::vector<boost::asio::awaitable<Result<void>>> waits;
    waits.reserve(listeners.size() + 1);
    const auto store = message_store();
    if (store) waits.push_back(store->sync());
    for (auto l = listeners.rbegin(); l != listeners.rend(); ++l)
        waits.push_back(pid ? (*l)->sync_process(*pid) : (*l)->sync());
    for (auto& wait : waits) {
        Result<void> outcome;
        try {
            outcome = co_await std::move(wait);
        } catch (const std::exception&) {
            co_return Err{std::string("a store's sync failed")};
        }
        if (!outcome.ok()) co_return outcome;
    }
    co_return Result<void>{};
}

boost::asio::awaitable<void> Kernel::persist_user_message(const Pid& pid, const std::string& role,
                                                          const std::string& content) {
    co_await persist_message(pid, role, "message", content, std::nullopt);
}

boost::asio::awaitable<KernelResult<SendOutcome>> Kernel::send_message(const Pid& pid, Message message) {
    const bool is_user = message.role == Role::User;
    bool exists = is_user ? processes_.with(pid,
                                            [](Process& p) {
                                                p.pending_reply.reset();
                                                p.pending_notice.reset();
                                            })
                          : processes_.contains(pid);
    if (!exists) co_return Err{KernelError::process_not_found(pid)};
    bool has_hooks =
        is_user && processes_.with_shared(pid, [](const Process& p) { return !p.hook_names.empty(); }).value_or(false);

    // Run the before-user-message hooks with no process lock held.
    std::vector<Message> injected;
    SendOutcome outcome;
    if (has_hooks) {
        for (const auto& entry : co_await hooks_for(pid)) {
            // The hook sees, and may change, the message the kernel holds.
            HookOutcome o = co_await entry.hook->before_user_message(build_hook_context(pid, entry), message);
            for (auto& m : o.inject) injected.push_back(std::move(m));
            if (o.replace_message) message = std::move(*o.replace_message);
            if (o.reply && !outcome.reply) outcome.reply = std::move(o.reply);
            if (o.notice && !outcome.notice) outcome.notice = std::move(o.notice);
            if (o.suppress) {
                outcome.suppressed = true;
                break;
            }
        }
    }

    std::optional<std::string> unblocked_reason;
    bool still_there = processes_.with(pid, [&](Process& p) {
        if (!outcome.suppressed) {
            for (auto& m : injected) p.context.push(std::move(m));
            if (message.role == Role::User) p.last_user_message = message;
            p.context.push(message);
        }
        if (outcome.reply) {
            p.context.push(Message::assistant(*outcome.reply));
            p.pending_reply = outcome.reply;
        }
        if (outcome.notice) p.pending_notice = outcome.notice;
        if (auto* b = p.state.blocked_info(); b && (!outcome.suppressed || outcome.reply)) {
            unblocked_reason = b->reason;
            p.state = ProcessState::ready();
        }
    });
    if (!still_there) co_return Err{KernelError::process_not_found(pid)};
    if (unblocked_reason)
        log::info(kKernelLogTarget, "unblocked process on new message",
                  {{"pid", pid.short_str()}, {"reason", *unblocked_reason}});

    if (is_user) {
        if (!outcome.suppressed && message.role == Role::User) co_await persist_user_message(pid, "user", message.content);
        if (outcome.notice && !util::is_blank(*outcome.notice)) co_await persist_message(pid, "hook", "hook", *outcome.notice);
        if (outcome.reply) co_await persist_message(pid, "assistant", "hook", *outcome.reply);
    }
    co_return outcome;
}

}  // namespace corvane
