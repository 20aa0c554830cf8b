#include "corvane/platform/clock.hpp"

#include <vector>

namespace corvane::platform {
namespace {

std::atomic<bool> g_custom{false};
std::mutex g_mu;
std::shared_ptr<MonotonicClock> g_clock;

}  // namespace

MonoInstant mono_now() {
    if (!g_custom.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
    std::shared_ptr<MonotonicClock> c = installed_monotonic_clock();
    return c ? c->now() : std::chrono::steady_clock::now();
}

UtcTime utc_now() { return std::chrono::system_clock::now(); }

void set_monotonic_clock(std::shared_ptr<MonotonicClock> clock) {
    std::lock_guard lk(g_mu);
    g_custom.store(clock != nullptr, std::memory_order_release);
    g_clock = std::move(clock);
}

std::shared_ptr<MonotonicClock> installed_monotonic_clock() {
    if (!g_custom.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lk(g_mu);
    return g_clock;
}

MonoInstant saturating_add(MonoInstant t, MonoDuration d) {
    const auto since = t.time_since_epoch();
    if (d > MonoDuration::zero() && since > MonoDuration::max() - d) return MonoInstant::max();
    if (d < MonoDuration::zero() && since < MonoDuration::min() - d) return MonoInstant::min();
    return t + d;
}

ManualClock::ManualClock() : ticks_(MonoDuration(std::chrono::hours(1000)).count()) {}

MonoInstant ManualClock::now() const { return MonoInstant(MonoDuration(ticks_.load())); }

void ManualClock::advance(MonoDuration d) {
    ticks_.fetch_add(d.count());
    wake_due();
}

void ManualClock::set(MonoInstant t) {
    ticks_.store(t.time_since_epoch().count());
    wake_due();
}

void ManualClock::add_waiter(MonoInstant deadline, std::shared_ptr<ClockWaiter> waiter) {
    {
        std::lock_guard lk(mutex_);
        // Read under the lock: a concurrent advance either sees this waiter
        // or has already moved the clock past what we read here.
        if (deadline > now()) {
            waiters_.emplace(deadline, std::move(waiter));
            return;
        }
    }
    waiter->clock_reached();
}

bool ManualClock::remove_waiter(MonoInstant deadline, const ClockWaiter& waiter) {
    std::shared_ptr<ClockWaiter> removed;  // released after unlocking
    std::lock_guard lk(mutex_);
    auto [first, last] = waiters_.equal_range(deadline);
    for (auto it = first; it != last; ++it) {
        if (it->second.get() == &waiter) {
            removed = std::move(it->second);
            waiters_.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t ManualClock::waiter_count() const {
    std::lock_guard lk(mutex_);
    return waiters_.size();
}

void ManualClock::wake_due() {
    std::vector<std::shared_ptr<ClockWaiter>> due;
    {
        std::lock_guard lk(mutex_);
        const MonoInstant t = now();
        auto end = waiters_.upper_bound(t);
        for (auto it = waiters_.begin(); it != end; ++it) due.push_back(std::move(it->second));
        waiters_.erase(waiters_.begin(), end);
    }
    for (auto& w : due) w->clock_reached();
}

ScopedManualClock::ScopedManualClock() : clock_(std::make_shared<ManualClock>()) {
    set_monotonic_clock(clock_);
}

ScopedManualClock::~ScopedManualClock() { set_monotonic_clock(nullptr); }

}  // namespace corvane::platform
