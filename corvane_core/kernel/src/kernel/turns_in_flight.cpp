// The turns that are open now, and stopping them: the one a process's next
// turn waits for, or all of them when the server stops.
#include <vector>

#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

// A turn opened while the server stops is not in flight: it is stopped at once.
std::shared_ptr<Turn> TurnEngine::add_turn(const Pid& pid, std::unique_lock<std::mutex>& lock) {
    auto turn = std::make_shared<Turn>(pid);
    // Read under turns_mu_, which interrupt_turns() also holds to set the flag: a new turn is
    // either in the map for it to stop, or refused here.
    const bool refused = interrupting_turns_.load();
    if (!refused) turns_in_flight_.emplace(pid, turn);
    lock.unlock();
    if (refused) turn->stop(TurnReason::Interrupted);
    return turn;
}

// Without a wait the turn opens beside any others of the process. With one, it opens only once the
// process has none, and the result is null if the deadline passes first.
boost::asio::awaitable<std::shared_ptr<Turn>> TurnEngine::open_turn(const Pid& pid, InFlight others) {
    if (!others.wait) {
        std::unique_lock lock(turns_mu_);
        co_return add_turn(pid, lock);
    }
    const auto why = others.stop_for;
    const auto deadline = std::chrono::steady_clock::now() + *others.wait;
    for (;;) {
        std::shared_ptr<Turn> running;
        {
            std::unique_lock lock(turns_mu_);
            auto it = turns_in_flight_.find(pid);
            // The lookup and the insert share one lock, so two waiters cannot both find the
            // process free.
            if (it == turns_in_flight_.end()) co_return add_turn(pid, lock);
            running = it->second;
        }
        if (why && running->stop(*why))
            log::info(kKernelLogTarget, "interrupting the running turn", {{"pid", pid.short_str()}});
        const auto left = deadline - std::chrono::steady_clock::now();
        // One deadline spans all rounds of the loop, as another waiter may open its turn first.
        // With a zero wait, a running turn is still told to stop when stop_for is set, then null
        // is returned at once.
        if (left <= std::chrono::steady_clock::duration::zero() || !co_await running->ended(left)) co_return nullptr;
    }
}

void TurnEngine::end_turn(const std::shared_ptr<Turn>& turn) {
    if (!turn) return;
    {
        std::lock_guard lock(turns_mu_);
        auto [from, to] = turns_in_flight_.equal_range(turn->pid());
        for (auto it = from; it != to; ++it)
            if (it->second == turn) {
                turns_in_flight_.erase(it);
                break;
            }
    }
    // Finished only after leaving the map, so a waiter that looks again does not find this same
    // turn.
    turn->finish();
}

std::shared_ptr<Turn> TurnEngine::turn_of(const Pid& pid) const {
    std::lock_guard lock(turns_mu_);
    // A process's turns are in the order they were opened.
    auto [from, to] = turns_in_flight_.equal_range(pid);
    return from == to ? nullptr : std::prev(to)->second;
}

bool TurnEngine::has_turn(const Pid& pid) const {
    std::lock_guard lock(turns_mu_);
    return turns_in_flight_.contains(pid);
}

std::size_t TurnEngine::turns_in_flight() const {
    std::lock_guard lock(turns_mu_);
    return turns_in_flight_.size();
}

void TurnEngine::interrupt_turns() {
    std::vector<std::shared_ptr<Turn>> open;
    {
        std::lock_guard lock(turns_mu_);
        interrupting_turns_.store(true);
        for (auto& [pid, turn] : turns_in_flight_) open.push_back(turn);
    }
    log::info(kKernelLogTarget, "interrupting the turns in flight", {{"turns", open.size()}});
    // Stopped outside the lock; the copied pointers keep each turn alive even if end_turn() erases
    // it meanwhile.
    for (auto& turn : open) turn->stop(TurnReason::Interrupted);
}

}  // namespace corvane
