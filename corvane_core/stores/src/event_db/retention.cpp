// The event store's retention rounds.
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {

// The comparison is strict, so an event stamped exactly at the formatted cutoff stays. `limit` is
// passed on to the purge round.
Result<duckdb::PurgeRound> EventDb::purge_events_round(std::chrono::system_clock::time_point cutoff,
                                                       std::size_t limit) const {
    static const duckdb::PurgeTable kExpired{"events", "id", "timestamp < CAST(? AS TIMESTAMP)", {}};
    return duckdb::purge_round(*conn_, kExpired, {util::format_sql_seconds(cutoff)}, limit);
}

// Goes by the last event, not the creation time: an old session with a recent event keeps its row,
// even when purge_events_round removes its older events.
Result<duckdb::PurgeRound> EventDb::purge_sessions_round(std::chrono::system_clock::time_point cutoff,
                                                         std::size_t limit) const {
    static const duckdb::PurgeTable kExpired{"session_history", "session_id",
                                             "last_event_at < CAST(? AS TIMESTAMP)", {}};
    return duckdb::purge_round(*conn_, kExpired, {util::format_sql_seconds(cutoff)}, limit);
}

}  // namespace corvane
