#pragma once
// Clocks. The monotonic clock drives budgets, rate buckets, session idle
// times and the timers of timer.hpp; tests replace it with a manual clock so
// that elapsed time is exact and sleeps end exactly when the test says so.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "corvane/platform/clock_types.hpp"

namespace corvane::platform {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonoInstant now() const = 0;
};

// The process-wide monotonic reading (the steady clock unless a test clock is installed).
MonoInstant mono_now();

// The current UTC wall-clock time.
UtcTime utc_now();

// Installs `clock` as the process-wide monotonic clock; nullptr restores the steady clock.
void set_monotonic_clock(std::shared_ptr<MonotonicClock> clock);

// The installed clock, or nullptr while the steady clock is in use.
std::shared_ptr<MonotonicClock> installed_monotonic_clock();

// `t + d`, held at the ends of the range instead of overflowing.
MonoInstant saturating_add(MonoInstant t, MonoDuration d);

// Something waiting for a manual clock to reach an instant (the sleeps of timer.hpp).
class ClockWaiter {
public:
    virtual ~ClockWaiter() = default;
    // The clock has reached the waiter's deadline. Called at most once, by the
    // thread that moved the clock (or added the waiter), with no lock held. It
    // must not block: it hands the wake-up over to the waiter's own executor.
    virtual void clock_reached() noexcept = 0;
};

// A clock that only moves when told to. Starts at an arbitrary fixed instant.
// Moving it wakes, in deadline order, every waiter whose deadline it reaches.
class ManualClock final : public MonotonicClock {
public:
    ManualClock();
    MonoInstant now() const override;
    void advance(MonoDuration d);
    void set(MonoInstant t);

    // Wakes `waiter` once the clock reaches `deadline` (right away when it already has).
    void add_waiter(MonoInstant deadline, std::shared_ptr<ClockWaiter> waiter);
    // Forgets a waiter added with `deadline`. False when it is no longer waiting.
    bool remove_waiter(MonoInstant deadline, const ClockWaiter& waiter);
    // How many waiters are parked (tests use it to know a sleeper has started).
    std::size_t waiter_count() const;

private:
    void wake_due();

    std::atomic<MonoDuration::rep> ticks_;
    mutable std::mutex mutex_;
    std::multimap<MonoInstant, std::shared_ptr<ClockWaiter>> waiters_;
};

// Installs a manual clock for the lifetime of the object (tests).
class ScopedManualClock {
public:
    ScopedManualClock();
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& clock() { return *clock_; }
    void advance(MonoDuration d) { clock_->advance(d); }

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace corvane::platform
