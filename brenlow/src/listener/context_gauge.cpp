/*
 * Decides how many contexts should share the work, from the CPU time used between two looks at the
 * clocks. in_use() looks at most once per window and repeats its last answer in between; each look
 * also clears the counts that placed() raises and crowded() tests.
 */
#include "brenlow/listener/context_gauge.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brenlow::listener {

ContextGauge::ContextGauge(std::vector<CpuTime> clocks, CpuTime process)
    : clocks_(std::move(clocks)), process_(std::move(process)), placed_(clocks_.size(), 0) {}

void ContextGauge::placed(std::size_t index) {
    if (index < placed_.size()) ++placed_[index];
}

bool ContextGauge::crowded(std::size_t index) const { return index < placed_.size() && placed_[index] >= kSpillAt; }

// One missing clock voids the sum, since a partial total could not be compared with a full one.
std::optional<std::chrono::nanoseconds> ContextGauge::total_cpu() const {
    std::chrono::nanoseconds total{0};
    for (const auto& clock : clocks_) {
        auto t = clock ? clock() : std::nullopt;
        if (!t) return std::nullopt;
        total += *t;
    }
    return total;
}

// The result is in CPUs: 0.5 s of work within 0.25 s gives 2.0. The process clock fills in after a
// quiet look, which leaves no thread total.
std::optional<double> ContextGauge::busy_since_last(Clock::time_point now, std::chrono::nanoseconds threads,
                                                    std::optional<std::chrono::nanoseconds> process) const {
    if (!last_) return std::nullopt;  // the first look: the clocks' start
    std::chrono::nanoseconds worked;
    if (last_total_)
        worked = threads - *last_total_;
    else if (process && last_process_)
        worked = *process - *last_process_;  // all the threads' work, theirs within it
    else
        return std::nullopt;
    const double wall = std::chrono::duration<double>(now - *last_).count();
    return wall > 0 ? std::chrono::duration<double>(std::max(worked, std::chrono::nanoseconds{0})).count() / wall
                    : 0.0;
}

std::size_t ContextGauge::in_use(Clock::time_point now) {
    const std::size_t all = std::max<std::size_t>(clocks_.size(), 1);
    if (last_ && now - *last_ < (quiet_ ? std::chrono::nanoseconds(kQuietWindow) : kWindow)) return in_use_;
    std::fill(placed_.begin(), placed_.end(), 0);
    quiet_ = false;
    // A quiet server: one context, as below, without the threads' clocks.
    const auto process = process_ ? process_() : std::nullopt;
    // The process total includes the threads' work, so if it is low theirs is too.
    if (process && last_ && last_process_) {
        const double wall = std::chrono::duration<double>(now - *last_).count();
        const double busy = std::chrono::duration<double>(*process - *last_process_).count();
        if (busy < kQuietBelow * wall) {
            last_ = now;
            last_process_ = process;
            last_total_.reset();
            if (in_use_ > 1) in_use_ -= 1;
            quiet_ = in_use_ == 1;
            return in_use_;
        }
    }
    const auto total = total_cpu();
    if (!total) return in_use_ = all;
    // Must come before last_ and the totals are overwritten below, as it measures against them.
    const auto busy_now = busy_since_last(now, *total, process);
    last_ = now;
    last_total_ = *total;
    last_process_ = process;
    if (!busy_now) return in_use_;
    const double busy = *busy_now;
    // One more than the work fills: a turn that comes with a burst of work
    // of its own finds a context with room. A quiet server keeps to the first.
    const double fills = busy < kQuietBelow ? 0.0 : std::ceil(busy / kBusyShare) + 1.0;
    // Work worth 2.5 shares asks for 3 + 1 = 4 contexts, within 1 and all. Growth is immediate,
    // but shrinking goes one per look: from 6 to a wanted 4 takes two.
    const auto wanted = static_cast<std::size_t>(std::clamp(fills, 1.0, static_cast<double>(all)));
    if (wanted > in_use_)
        in_use_ = wanted;
    else if (wanted < in_use_)
        in_use_ -= 1;
    return in_use_;
}

}  // namespace brenlow::listener
