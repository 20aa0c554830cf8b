#include "brenlow/listener/context_gauge.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brenlow::listener {

ContextGauge::ContextGauge(std::vector<CpuTime> clocks) : clocks_(std::move(clocks)), placed_(clocks_.size(), 0) {}

void ContextGauge::placed(std::size_t index) {
    if (index < placed_.size()) ++placed_[index];
}

bool ContextGauge::crowded(std::size_t index) const { return index < placed_.size() && placed_[index] >= kSpillAt; }

std::optional<std::chrono::nanoseconds> ContextGauge::total_cpu() const {
    std::chrono::nanoseconds total{0};
    for (const auto& clock : clocks_) {
        auto t = clock ? clock() : std::nullopt;
        if (!t) return std::nullopt;
        total += *t;
    }
    return total;
}

std::size_t ContextGauge::in_use(Clock::time_point now) {
    const std::size_t all = std::max<std::size_t>(clocks_.size(), 1);
    if (last_ && now - *last_ < kWindow) return in_use_;
    std::fill(placed_.begin(), placed_.end(), 0);
    const auto total = total_cpu();
    if (!total) return in_use_ = all;
    const auto since = std::exchange(last_, now);
    const auto worked = std::max(*total - std::exchange(last_total_, *total), std::chrono::nanoseconds{0});
    if (!since) return in_use_;  // the first look: the clocks' start
    const double wall = std::chrono::duration<double>(now - *since).count();
    const double busy = wall > 0 ? std::chrono::duration<double>(worked).count() / wall : 0.0;
    // One more than the work fills: a turn that comes with a burst of work
    // of its own finds a context with room. A quiet server keeps to the first.
    const double fills = busy < kQuietBelow ? 0.0 : std::ceil(busy / kBusyShare) + 1.0;
    const auto wanted = static_cast<std::size_t>(std::clamp(fills, 1.0, static_cast<double>(all)));
    if (wanted > in_use_)
        in_use_ = wanted;
    else if (wanted < in_use_)
        in_use_ -= 1;
    return in_use_;
}

}  // namespace brenlow::listener
