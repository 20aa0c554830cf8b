#include "corvane/platform/descriptor_gauge.hpp"

#include "corvane/platform/descriptors.hpp"

namespace corvane::platform {

namespace {

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

DescriptorGauge::DescriptorGauge(std::chrono::milliseconds max_age) : max_age_(max_age) { recount(); }

std::optional<std::size_t> DescriptorGauge::in_use(std::chrono::steady_clock::duration max_age) {
    if (count_age() >= max_age) return recount();
    return figure();
}

std::optional<std::size_t> DescriptorGauge::count_now() { return recount(); }

std::chrono::steady_clock::duration DescriptorGauge::count_age() const {
    return std::chrono::steady_clock::duration(now_ticks() - counted_at_.load(std::memory_order_relaxed));
}

bool DescriptorGauge::noted_since_count() const {
    return noted_.load(std::memory_order_relaxed) != covered_.load(std::memory_order_acquire);
}

std::optional<std::size_t> DescriptorGauge::recount() {
    // One caller counts; the others take the figure there is meanwhile.
    if (counting_.exchange(true, std::memory_order_acquire)) return figure();
    // Notes taken from here on may or may not be in the count: they stay
    // counted in on top of it (high rather than low).
    const std::size_t notes = noted_.load(std::memory_order_relaxed);
    const auto count = count_open_descriptors();
    // The count before the notes it covers: a reader that sees the new
    // notes sees the new count too.
    counted_.store(count ? *count : kFailed, std::memory_order_relaxed);
    covered_.store(notes, std::memory_order_release);
    counted_at_.store(now_ticks(), std::memory_order_relaxed);
    counting_.store(false, std::memory_order_release);
    return figure();
}

std::optional<std::size_t> DescriptorGauge::figure() const {
    const std::size_t covered = covered_.load(std::memory_order_acquire);
    const std::size_t counted = counted_.load(std::memory_order_relaxed);
    if (counted == kFailed) return std::nullopt;
    const std::size_t noted = noted_.load(std::memory_order_relaxed);
    return counted + (noted > covered ? noted - covered : 0);
}

}  // namespace corvane::platform
