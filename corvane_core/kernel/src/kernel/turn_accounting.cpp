// Charging tokens, and rolling back the context writes of a stopped turn.
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_host.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

// Charges the process's own budget first, then its group's, and then emits the events. The result
// tells whether the process's own budget is exhausted; it does not reflect the group's state, and
// it is also false when the pid is not found.
boost::asio::awaitable<bool> TurnEngine::consume_tokens(const Pid& pid, AnswerUsage usage) {
    // Carries values out of the callback below, so that the later steps, which include awaits, do
    // not touch the Process.
    struct Charge {
        std::uint32_t spent_total;
        std::optional<std::uint32_t> max_total;
        bool exhausted;
        std::optional<BudgetGroupId> group;
        Budget own;
    };
    const std::uint32_t total = usage.total_tokens;
    // The totals are copied after the additions, so the charge that uses up the budget is itself
    // the one that reports it.
    auto charge = processes_.with(pid, [&](Process& p) {
        Budget& b = p.budget;
        b.spent_total += total;
        b.bucket.consume(total);
        b.prompt_tokens += usage.prompt_tokens;
        b.completion_tokens += usage.completion_tokens;
        b.cached_tokens += usage.cached_tokens;
        return Charge{b.spent_total, b.max_total, b.exhausted(), p.budget_group, b};
    });
    if (!charge) co_return false;
    std::optional<GroupCharge> charged;
    if (charge->group)
        if (auto group = budgets_.group(*charge->group))
            charged = group->charge(sessions_.user_of(pid), total,
                                    TokenKinds{usage.prompt_tokens, usage.completion_tokens, usage.cached_tokens});

    EventIdentity id = sessions_.identity_of(pid);
    // The process's own budget is recorded even without a group charge; the last argument is then
    // null.
    budgets_.record_charge(id.session_id, charge->own, charge->group, charged ? &*charged : nullptr);
    KernelEvent consumed(events::BudgetConsumed{pid, id.session_id, id.user_id, total, usage.prompt_tokens,
                                                usage.completion_tokens, usage.cached_tokens, charge->spent_total,
                                                charge->max_total, platform::utc_now(), usage.estimated});
    co_await host_.emit_event(std::move(consumed));
    // max_total is dereferenced here, so exhausted() may hold only for a budget that has a limit.
    // This event follows the consumption event for the same charge.
    if (charge->exhausted) {
        KernelEvent exhausted(events::BudgetExhausted{pid, id.session_id, id.user_id, BudgetLevel::Session,
                                                      charge->spent_total, *charge->max_total, platform::utc_now()});
        co_await host_.emit_event(std::move(exhausted));
    }
    co_return charge->exhausted;
}

// Drops the context entries from start_seq on before the process is made ready, so the next turn
// does not start from them. Tokens already charged stay charged, and a pid that is not found ends
// the call early.
boost::asio::awaitable<void> TurnEngine::rollback_cancelled_turn(const Pid& pid, std::uint64_t start_seq) {
    if (!processes_.with(pid, [&](Process& p) { p.context.remove_from_seq(start_seq); })) co_return;
    co_await return_to_ready(pid);
    log::debug(kKernelLogTarget, "cancelled turn rolled back its context writes",
               {{"pid", pid.short_str()}, {"start_seq", start_seq}});
}

}  // namespace corvane
