#pragma once
// Whether the process has the descriptors for one more client connection.
// What is counted is the descriptors in use (platform::DescriptorGauge), not
// their numbers: a connection is taken while those in use, with what a
// connection needs (itself, the model call it makes, its log file), stay a
// reserve below the limit (a sixteenth of it, at least 16), kept for the
// stores, child processes and the refusals themselves. When they would not,
// the holders of idle descriptors (kept outgoing connections, log files kept
// between writes) are asked to close theirs and the descriptors are counted
// again before the connection is refused; past three quarters of the limit
// they are asked anyway.
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "corvane/platform/descriptor_gauge.hpp"

namespace brenlow::listener {

class DescriptorRoom {
public:
    static constexpr std::size_t kPerConnection = 3;
    // The idle holders are asked at most this often.
    static constexpr std::chrono::milliseconds kAskEvery{250};
    // How long they are given to close theirs before the count.
    static constexpr std::chrono::milliseconds kReleaseGrace{20};
    // How old a count may be for a connection taken far below the limit.
    static constexpr std::chrono::milliseconds kFarCountAge{1000};
    // Counts made to refuse a connection are at least this far apart.
    static constexpr std::chrono::milliseconds kRecountAfter{20};

    explicit DescriptorRoom(std::uint64_t limit);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t reserve() const { return reserve_; }

    // From the gauge, without waiting.
    bool room();
    // room() said no: unless they were asked lately, asks the idle holders
    // and gives them a moment; then counts again when connections were
    // taken since the last count. Whether there is room now.
    boost::asio::awaitable<bool> make_room();
    // A connection was taken (refused ones count as one descriptor).
    void taken(std::size_t descriptors = kPerConnection) { gauge_.opened(descriptors); }

    // The descriptors in use as far as known (nothing: they cannot be counted).
    std::optional<std::size_t> in_use() { return gauge_.in_use(); }

private:
    bool fits(std::optional<std::size_t> in_use) const;
    // Asks the idle holders when they were not asked within `every`; true when asked.
    bool ask_holders(std::chrono::milliseconds every);

    const std::uint64_t limit_;
    const std::uint64_t reserve_;
    corvane::platform::DescriptorGauge gauge_;
    std::atomic<std::int64_t> asked_at_{0};   // steady clock ticks; 0: never
    std::atomic<std::int64_t> warned_at_{0};  // the last "descriptors short" record
};

}  // namespace brenlow::listener
