#include "platform/child_process/live_children.hpp"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "corvane/platform/child_process.hpp"

namespace corvane::platform {

namespace {

struct Live {
    std::mutex mu;
    std::condition_variable reaped;
    std::unordered_set<pid_t> pids;
    std::atomic<bool> refused{false};
};

Live& live() {
    // Never destroyed: children may be reaped while the program ends.
    static auto* l = new Live;
    return *l;
}

std::vector<pid_t> running() {
    auto& l = live();
    std::lock_guard lock(l.mu);
    return {l.pids.begin(), l.pids.end()};
}

// Waits until none is left or `deadline` passes; whether none is left.
bool wait_until_reaped(std::chrono::steady_clock::time_point deadline) {
    auto& l = live();
    std::unique_lock lock(l.mu);
    return l.reaped.wait_until(lock, deadline, [&] { return l.pids.empty(); });
}

}  // namespace

namespace child_detail {

void child_started(pid_t pid) {
    auto& l = live();
    std::lock_guard lock(l.mu);
    l.pids.insert(pid);
}

void child_reaped(pid_t pid) {
    auto& l = live();
    {
        std::lock_guard lock(l.mu);
        l.pids.erase(pid);
    }
    l.reaped.notify_all();
}

bool children_allowed() { return !live().refused.load(std::memory_order_relaxed); }

}  // namespace child_detail

std::size_t running_children() {
    auto& l = live();
    std::lock_guard lock(l.mu);
    return l.pids.size();
}

void refuse_children() { live().refused.store(true, std::memory_order_relaxed); }

std::size_t end_children(std::chrono::steady_clock::duration grace) {
    const auto ending = running();
    if (ending.empty()) return 0;
    // The whole group of each: what a child started goes with it.
    for (const pid_t pid : ending) ::kill(-pid, SIGTERM);
    const auto now = std::chrono::steady_clock::now();
    if (wait_until_reaped(now + grace)) return ending.size();
    for (const pid_t pid : running()) ::kill(-pid, SIGKILL);
    // Reaped by their watches as soon as they are gone.
    wait_until_reaped(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    return ending.size();
}

}  // namespace corvane::platform
