// The hook points that are not part of a message or a turn: scope moves,
// scope snapshots and the end of a turn loop.
#include "corvane/kernel/kernel.hpp"

namespace corvane {

boost::asio::awaitable<std::vector<HookEntry>> Kernel::hooks_snapshot() {
    auto guard = co_await hooks_.read();
    std::vector<HookEntry> copy = *guard;
    co_return copy;
}

boost::asio::awaitable<void> Kernel::merge_scope(std::string from, std::string to) {
    for (const auto& entry : co_await hooks_snapshot()) co_await entry.hook->merge_scope(from, to);
}

boost::asio::awaitable<std::optional<Json>> Kernel::scope_snapshot(std::string scope) {
    for (const auto& entry : co_await hooks_snapshot())
        if (auto value = co_await entry.hook->scope_snapshot(scope)) co_return value;
    co_return std::nullopt;
}

boost::asio::awaitable<void> Kernel::after_loop(const Pid& pid, std::string reason) {
    for (const auto& entry : co_await hooks_for(pid))
        co_await entry.hook->after_loop(build_hook_context(pid, entry), reason);
}

}  // namespace corvane
