#pragma once
// Every registered hook, in registration order. Start-up and configuration
// reload write the list; a message, a turn and the admin views read it. The
// lock is never held while a hook runs: readers take a copy.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "corvane/async/rw_lock.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane {

class HookRegistry {
public:
    // Registers each hook under its name (same name replaces in place).
    boost::asio::awaitable<void> register_hooks(std::vector<HookEntry> entries);
    // Stores one hook under its name: an entry of that name is replaced where it
    // stands, otherwise the hook goes to the end of the list.
    boost::asio::awaitable<void> replace(HookEntry entry);
    // The registered hooks among `names`, in the order of `names`.
    boost::asio::awaitable<std::vector<HookEntry>> named(const std::vector<std::string>& names);
    // A copy of the whole list in registry order.
    boost::asio::awaitable<std::vector<HookEntry>> snapshot();
    // Offers a scope move to every registered hook in registry order.
    boost::asio::awaitable<void> merge_scope(std::string from, std::string to);
    // The first value a registered hook gives for `scope`, asked in registry order.
    boost::asio::awaitable<std::optional<Json>> scope_snapshot(std::string scope);

private:
    async::AsyncRwLock<std::vector<HookEntry>> hooks_;
};

}  // namespace corvane
