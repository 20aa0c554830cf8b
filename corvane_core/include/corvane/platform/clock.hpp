#pragma once
// Clocks. The monotonic clock drives budgets, rate buckets and session idle
// times; tests replace it with a manual clock so that elapsed time is exact.
#include <atomic>
#include <chrono>
#include <memory>

namespace corvane::platform {

using MonoInstant = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;
using UtcTime = std::chrono::system_clock::time_point;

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

// A clock that only moves when told to. Starts at an arbitrary fixed instant.
class ManualClock final : public MonotonicClock {
public:
    ManualClock();
    MonoInstant now() const override;
    void advance(MonoDuration d);
    void set(MonoInstant t);

private:
    std::atomic<MonoDuration::rep> ticks_;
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
