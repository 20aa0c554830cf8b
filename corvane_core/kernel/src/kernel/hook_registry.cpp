/*
 * Holds the named hooks behind a lock that is awaited, and passes calls on to them. Writers upsert
 * under the write lock; readers get copies, so merge_scope and scope_snapshot call hooks with the
 * lock released and work on the list as it was when they began.
 */
#include "corvane/kernel/hook_registry.hpp"

#include <algorithm>

#include "corvane/kernel/log_target.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

boost::asio::awaitable<void> HookRegistry::register_hooks(std::vector<HookEntry> entries) {
    auto guard = co_await hooks_.write();
    for (auto& e : entries) upsert_hook(*guard, std::move(e));
}

boost::asio::awaitable<void> HookRegistry::replace(HookEntry entry) {
    // Copied first, since entry is moved away before the log line.
    std::string name = entry.name;
    {
        auto guard = co_await hooks_.write();
        upsert_hook(*guard, std::move(entry));
    }
    log::info(kKernelLogTarget, "replaced hook", {{"name", name}});
}

// Follows the order of names; an unknown name is skipped and a repeated one gives its entry again.
boost::asio::awaitable<std::vector<HookEntry>> HookRegistry::named(const std::vector<std::string>& names) {
    std::vector<HookEntry> out;
    auto guard = co_await hooks_.read();
    for (const auto& name : names)
        if (const HookEntry* entry = find_hook(*guard, name)) out.push_back(*entry);
    co_return out;
}

boost::asio::awaitable<std::vector<HookEntry>> HookRegistry::snapshot() {
    auto guard = co_await hooks_.read();
    std::vector<HookEntry> copy = *guard;
    co_return copy;
}

boost::asio::awaitable<void> HookRegistry::merge_scope(std::string from, std::string to) {
    for (const auto& entry : co_await snapshot()) co_await entry.hook->merge_scope(from, to);
}

// The first hook in list order that has a value answers; those after it are not asked.
boost::asio::awaitable<std::optional<Json>> HookRegistry::scope_snapshot(std::string scope) {
    for (const auto& entry : co_await snapshot())
        if (auto value = co_await entry.hook->scope_snapshot(scope)) co_return value;
    co_return std::nullopt;
}

}  // namespace corvane
