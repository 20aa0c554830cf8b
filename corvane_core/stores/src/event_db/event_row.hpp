#pragma once
// One event as the writer stores it: the values of its `events` row and its
// contribution to the session roll-up, all computed by the caller that hands
// the event over, so the writer's thread only writes.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "corvane/config/describe.hpp"
#include "corvane/platform/clock.hpp"

#include "corvane/values/event.hpp"
#include "rollup.hpp"

namespace corvane {

struct EventRow {
    std::int64_t micros = 0;  // the time as microseconds since the epoch
    std::string pid;          // short display form
    std::string event_type;
    std::string payload;
    std::optional<std::string> session_id;  // none for workflow steps: theirs is in the payload
    std::optional<std::string> user_id;
    std::optional<event_db_rollup::Share> rollup;  // present exactly when session_id is

    // The row of a recorded (non-token) event.
    static EventRow of(const KernelEvent& event);
    // The row's time.
    platform::UtcTime time() const;
};

}  // namespace corvane

// An event as its dead-letter line keeps it (its share of the session
// roll-up follows from the event).
namespace corvane::config {

template <>
struct Describe<EventRow> {
    using T = EventRow;
    static constexpr std::string_view name = "EventRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(micros), CORVANE_FIELD(pid), CORVANE_FIELD(event_type), CORVANE_FIELD(payload),
        CORVANE_FIELD(session_id), CORVANE_FIELD(user_id),
    };
};

}  // namespace corvane::config
