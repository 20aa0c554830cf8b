#include "brenlow/listener/context_gauge.hpp"

#include <algorithm>
#include <cmath>

namespace brenlow::listener {

ContextGauge::ContextGauge(std::vector<CpuTime> clocks)
    : clocks_(std::move(clocks)), last_cpu_(clocks_.size()) {}

std::optional<double> ContextGauge::busy_since_last(Clock::time_point now) {
    std::vector<std::chrono::nanoseconds> cpu(clocks_.size());
    for (std::size_t i = 0; i < clocks_.size(); ++i) {
        auto t = clocks_[i] ? clocks_[i]() : std::nullopt;
        if (!t) return std::nullopt;
        cpu[i] = *t;
    }
    std::chrono::nanoseconds worked{0};
    for (std::size_t i = 0; i < cpu.size(); ++i) worked += std::max(cpu[i] - last_cpu_[i], std::chrono::nanoseconds{0});
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_);
    last_cpu_ = std::move(cpu);
    last_ = now;
    if (wall.count() <= 0) return 0.0;
    return static_cast<double>(worked.count()) / static_cast<double>(wall.count());
}

std::size_t ContextGauge::in_use(Clock::time_point now) {
    const std::size_t all = std::max<std::size_t>(clocks_.size(), 1);
    if (!last_) {
        // The first look: the clocks' start.
        last_ = now;
        for (std::size_t i = 0; i < clocks_.size(); ++i) {
            auto t = clocks_[i] ? clocks_[i]() : std::nullopt;
            if (!t) return in_use_ = all;
            last_cpu_[i] = *t;
        }
        return in_use_;
    }
    if (now - *last_ < kWindow) return in_use_;
    const auto busy = busy_since_last(now);
    if (!busy) return in_use_ = all;
    // One more than the work fills: a turn that comes with a burst of work
    // of its own finds a context with room.
    const auto wanted =
        static_cast<std::size_t>(std::clamp(std::ceil(*busy / kBusyShare) + 1.0, 1.0, static_cast<double>(all)));
    if (wanted > in_use_)
        in_use_ = wanted;
    else if (wanted < in_use_)
        in_use_ -= 1;
    return in_use_;
}

}  // namespace brenlow::listener
