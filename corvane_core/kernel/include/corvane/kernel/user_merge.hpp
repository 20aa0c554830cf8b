#pragma once
// After two users were linked: what the kernel's services, hooks and budget
// groups keep under the merged user's id moves to the survivor's id.
#include <boost/asio/awaitable.hpp>
#include <string>

namespace corvane {

class BudgetBook;
class HookRegistry;
class ServiceSlots;

// Moves the state scope "user:<merged>" into "user:<survivor>" (the
// survivor's keys win) and offers the move to every registered hook, in
// registry order, one after the other, then moves the merged user's spent
// total to the survivor in every budget group. Never fails: a part that
// fails is logged by its owner.
boost::asio::awaitable<void> merge_user_data(const ServiceSlots& services, HookRegistry& hooks, const BudgetBook& budgets,
                                             std::string survivor, std::string merged);

}  // namespace corvane
