#pragma once
// What one event contributes to its session's roll-up row, and how the
// contributions of several events of one session combine into the one
// contribution that has the same effect on the row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/values/event.hpp"

namespace corvane::event_db_rollup {

// The counters and the limit of a session's row, as one event adds to them
// and as its row holds them.
struct Counts {
    std::int64_t turns = 0;
    std::int64_t tool_calls = 0;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t tool_errors = 0;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t spent_total = 0;
    std::optional<std::int64_t> max_total;
    std::int64_t monetary_micros = 0;
};

// What one event adds to its session's row beyond what its event row holds
// already (the session, the process, the user and the time).
struct Share : Counts {
    std::optional<std::string> template_name;
    bool created = false;  // the session's first event: the row's creation time is its time
    std::optional<std::string> end_type;
};

// The contribution of one or more events of a session to its row.
struct Rollup : Counts {
    std::string session_id;
    std::string pid;
    std::optional<std::string> user_id;
    std::optional<std::string> template_name;
    std::optional<std::string> created_at;
    std::string last_event_at;
    std::optional<std::string> end_type;
};

// The share of one event of a session.
Share share_of(const KernelEvent& event);

// The contribution of one event of a session: its share, with the session,
// process and user of its row; `time` is its time text.
Rollup of(const Share& share, std::string session_id, std::string pid, std::optional<std::string> user_id,
          std::string time);

// Folds a later event of the session into the contribution so far, as the
// upsert would fold them one after the other: first values stay, the last
// time and the newest end and limit win, counters add up, the spend keeps
// its maximum. `user_id` and `time` are the later event's.
void add(Rollup& earlier, const Share& later, const std::optional<std::string>& user_id, std::string_view time);

}  // namespace corvane::event_db_rollup
