#include "corvane/platform/clock.hpp"

#include <mutex>

namespace corvane::platform {
namespace {

std::atomic<bool> g_custom{false};
std::mutex g_mu;
std::shared_ptr<MonotonicClock> g_clock;

}  // namespace

MonoInstant mono_now() {
    if (!g_custom.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
    std::shared_ptr<MonotonicClock> c;
    {
        std::lock_guard lk(g_mu);
        c = g_clock;
    }
    return c ? c->now() : std::chrono::steady_clock::now();
}

UtcTime utc_now() { return std::chrono::system_clock::now(); }

void set_monotonic_clock(std::shared_ptr<MonotonicClock> clock) {
    std::lock_guard lk(g_mu);
    g_custom.store(clock != nullptr, std::memory_order_release);
    g_clock = std::move(clock);
}

ManualClock::ManualClock() : ticks_(MonoDuration(std::chrono::hours(1000)).count()) {}

MonoInstant ManualClock::now() const { return MonoInstant(MonoDuration(ticks_.load())); }

void ManualClock::advance(MonoDuration d) { ticks_.fetch_add(d.count()); }

void ManualClock::set(MonoInstant t) { ticks_.store(t.time_since_epoch().count()); }

ScopedManualClock::ScopedManualClock() : clock_(std::make_shared<ManualClock>()) {
    set_monotonic_clock(clock_);
}

ScopedManualClock::~ScopedManualClock() { set_monotonic_clock(nullptr); }

}  // namespace corvane::platform
