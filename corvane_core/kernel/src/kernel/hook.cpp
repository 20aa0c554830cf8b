/*
 * Gives the points of Hook defaults that finish at once and change nothing, and keeps lists of
 * hooks by name. upsert_hook and find_hook compare names exactly and scan from the front.
 */
#include "corvane/kernel/hook.hpp"

#include <algorithm>

#include "corvane/util/json.hpp"

namespace corvane {

boost::asio::awaitable<HookOutcome> Hook::before_user_message(HookContext, Message&) { co_return HookOutcome{}; }

boost::asio::awaitable<std::optional<std::string>> Hook::after_turn(HookContext, std::optional<Message>,
                                                                    std::optional<Message>) {
    co_return std::nullopt;
}

boost::asio::awaitable<void> Hook::after_loop(HookContext, std::string) { co_return; }

boost::asio::awaitable<void> Hook::merge_scope(std::string, std::string) { co_return; }

boost::asio::awaitable<std::optional<Json>> Hook::scope_snapshot(std::string) { co_return std::nullopt; }

boost::asio::awaitable<std::uint64_t> Hook::feedback(std::string, std::string) { co_return 0; }

// A replaced entry keeps its place, so the order of the list stays: with a, b, c, a new b is still
// second.
void upsert_hook(std::vector<HookEntry>& list, HookEntry entry) {
    auto it = std::find_if(list.begin(), list.end(), [&](const HookEntry& h) { return h.name == entry.name; });
    if (it != list.end())
        *it = std::move(entry);
    else
        list.push_back(std::move(entry));
}

// The pointer is into the list, and null when no name matches; it must not be used after the list
// changes.
const HookEntry* find_hook(const std::vector<HookEntry>& list, std::string_view name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const HookEntry& h) { return h.name == name; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace corvane
