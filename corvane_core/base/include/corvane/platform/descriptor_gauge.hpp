#pragma once
// How many descriptors the process has open, known cheaply enough to be
// asked for every accepted connection: the figure of the last count
// (count_open_descriptors) plus what the caller noted it opened since. A
// new count is made when the last is older than the gauge's age limit, so
// a busy caller counts a few times a second whatever its rate. What others
// closed since the last count is not seen, and what it opened is seen only
// through the caller's notes: the figure errs on the high side between
// counts. Safe to use from several threads.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::platform {

class DescriptorGauge {
public:
    explicit DescriptorGauge(std::chrono::milliseconds max_age = std::chrono::milliseconds(100));

    // The descriptors open as far as known, counted afresh first when the
    // last count is older than the age limit (or `max_age`); nothing when
    // the last count failed (no descriptor was left to count with).
    std::optional<std::size_t> in_use() { return in_use(max_age_); }
    std::optional<std::size_t> in_use(std::chrono::steady_clock::duration max_age);
    // Counts afresh now.
    std::optional<std::size_t> count_now();
    // The caller opened `n` descriptors: counted in until the next count.
    void opened(std::size_t n = 1) { noted_.fetch_add(n, std::memory_order_relaxed); }

    // How long ago the last count was made, and whether the figure holds
    // notes taken since (it is then an estimate).
    std::chrono::steady_clock::duration count_age() const;
    bool noted_since_count() const;

private:
    static constexpr std::size_t kFailed = ~std::size_t{0};

    std::optional<std::size_t> recount();
    std::optional<std::size_t> figure() const;

    const std::chrono::steady_clock::duration max_age_;
    std::atomic<std::size_t> counted_{kFailed};
    std::atomic<std::size_t> noted_{0};       // notes ever taken
    std::atomic<std::size_t> covered_{0};     // notes the last count covers
    std::atomic<std::int64_t> counted_at_{0};  // steady clock ticks
    std::atomic<bool> counting_{false};
};

}  // namespace corvane::platform
