#pragma once
// Figures shared by the summaries and details of sessions: the counters of a
// session-history row (a negative value counts as 0, a narrower field keeps
// the low bits) and the idle time of a live session.
#include <chrono>
#include <cstdint>
#include <optional>

#include "corvane/platform/clock.hpp"

namespace brenlow::sessions {

inline std::uint64_t row_count(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
inline std::uint32_t row_count32(std::int64_t v) { return static_cast<std::uint32_t>(row_count(v)); }
inline std::optional<std::uint32_t> row_count32(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return row_count32(*v);
}

// Whole seconds since `last_active` on the monotonic clock; 0 when not past.
inline std::uint64_t idle_secs(corvane::platform::MonoInstant last_active) {
    auto idle = corvane::platform::mono_now() - last_active;
    if (idle <= corvane::platform::MonoDuration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(idle).count());
}

}  // namespace brenlow::sessions
