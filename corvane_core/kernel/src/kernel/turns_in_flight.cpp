// The turns that drivers run now, and stopping them all when the server stops.
#include "corvane/kernel/turn_engine.hpp"

#include <vector>

#include "corvane/kernel/log_target.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

std::uint64_t TurnEngine::enlist_turn(std::function<void()> stop) {
    {
        std::lock_guard lock(turns_mu_);
        if (!interrupting_turns_.load()) {
            const std::uint64_t key = next_turn_key_++;
            turns_in_flight_.emplace(key, std::move(stop));
            return key;
        }
    }
    stop();
    return 0;
}

void TurnEngine::delist_turn(std::uint64_t key) {
    std::function<void()> dropped;  // released after unlocking
    std::lock_guard lock(turns_mu_);
    auto it = turns_in_flight_.find(key);
    if (it == turns_in_flight_.end()) return;
    dropped = std::move(it->second);
    turns_in_flight_.erase(it);
}

std::size_t TurnEngine::turns_in_flight() const {
    std::lock_guard lock(turns_mu_);
    return turns_in_flight_.size();
}

void TurnEngine::interrupt_turns() {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(turns_mu_);
        interrupting_turns_.store(true);
        for (auto& [key, stop] : turns_in_flight_) stops.push_back(stop);
    }
    log::info(kKernelLogTarget, "interrupting the turns in flight", {{"turns", stops.size()}});
    for (auto& stop : stops) stop();
}

}  // namespace corvane
