/*
 * Moves what is kept for the user `merged` over to `survivor` in three places, one after the
 * other: the state store, the hooks, then the budget groups. A failed rename in the store is only
 * logged, so the hooks and budget groups are merged all the same.
 */
#include "corvane/kernel/user_merge.hpp"

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/service_slots.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/state_store/state_backend.hpp"

namespace corvane {

boost::asio::awaitable<void> merge_user_data(const ServiceSlots& services, HookRegistry& hooks, const BudgetBook& budgets,
                                             std::string survivor, std::string merged) {
    if (auto store = services.state_store()) {
        const StateScope from{StateScope::Kind::User, merged};
        const StateScope to{StateScope::Kind::User, survivor};
        // Owns copies of the store handle and both scopes, so it stays valid on whichever thread
        // runs it.
        auto rename = [store, from, to] { return store->rename_scope(from, to); };
        auto moved = co_await platform::run_blocking(std::move(rename));
        if (!moved)
            log::warn(kKernelLogTarget, "state store user merge failed",
                      {{"merged", merged}, {"survivor", survivor}, {"error", moved.error()}});
    }
    // The hook list is copied, so a reload is not held up by the hooks' work.
    for (const auto& entry : co_await hooks.snapshot())
        if (entry.hook) co_await entry.hook->merge_scope(merged, survivor);
    // The survivor comes first here, but second in merge_scope above.
    for (const auto& group : budgets.list_groups()) group->merge_user(survivor, merged);
}

}  // namespace corvane
