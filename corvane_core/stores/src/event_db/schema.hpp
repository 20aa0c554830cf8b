#pragma once
// The statements that define and migrate the event database.
#include <string_view>

namespace corvane::event_db_sql {

// One thread: the store's statements are small, and with worker threads
// DuckDB's caller polls the workers' task queue for every statement, which
// costs more than the statement itself. Rows and index entries written since
// the last checkpoint stay in memory: a checkpoint every 4 MB of log keeps
// them few.
inline constexpr std::string_view kSettings =
    "SET threads = 1;"
    "SET checkpoint_threshold = '4MB';"
    "SET enable_progress_bar = false;";

inline constexpr std::string_view kSchema = R"sql(
CREATE SEQUENCE IF NOT EXISTS events_seq;
CREATE TABLE IF NOT EXISTS events (
    id BIGINT PRIMARY KEY DEFAULT nextval('events_seq'),
    timestamp TIMESTAMP NOT NULL,
    session_id TEXT,
    user_id TEXT,
    pid TEXT NOT NULL,
    event_type TEXT NOT NULL,
    payload JSON
);
CREATE INDEX IF NOT EXISTS idx_events_session ON events (session_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_events_user ON events (user_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_events_type ON events (event_type, timestamp);
CREATE TABLE IF NOT EXISTS session_history (
    session_id TEXT PRIMARY KEY,
    pid TEXT,
    user_id TEXT,
    template TEXT,
    created_at TIMESTAMP,
    last_event_at TIMESTAMP,
    end_type TEXT,
    turns BIGINT NOT NULL DEFAULT 0,
    tool_calls BIGINT NOT NULL DEFAULT 0,
    errors BIGINT NOT NULL DEFAULT 0,
    warnings BIGINT NOT NULL DEFAULT 0,
    tool_errors BIGINT NOT NULL DEFAULT 0,
    prompt_tokens BIGINT NOT NULL DEFAULT 0,
    completion_tokens BIGINT NOT NULL DEFAULT 0,
    spent_total BIGINT NOT NULL DEFAULT 0,
    max_total BIGINT,
    monetary_micros BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_session_history_last ON session_history (last_event_at);
CREATE TABLE IF NOT EXISTS feedback_tally (
    template TEXT NOT NULL,
    user_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    likes BIGINT NOT NULL,
    dislikes BIGINT NOT NULL,
    other BIGINT NOT NULL,
    PRIMARY KEY (template, user_id, session_id)
);
CREATE TABLE IF NOT EXISTS feedback_tally_mark (counted_through BIGINT NOT NULL);
)sql";

// The feedback votes counted by template, user and session (an absent one as
// ''), so that the stats read this small table instead of every event:
// `feedback_tally_mark` holds the id of the last `feedback` event counted.
// Opening the file counts the ones after it (all of them, the first time;
// those a writer that knows no tally added, later), a zone-map-pruned scan
// of the events since; insert_feedback counts its own vote as it stores it.
inline constexpr std::string_view kFeedbackMark = "SELECT COALESCE(MAX(counted_through), -1) FROM feedback_tally_mark";

inline constexpr std::string_view kFoldFeedback = R"sql(
INSERT INTO feedback_tally (template, user_id, session_id, likes, dislikes, other)
SELECT COALESCE(json_extract_string(payload, '$.template'), ''), COALESCE(user_id, ''), COALESCE(session_id, ''),
    COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') = 'like' THEN 1 END),
    COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') = 'dislike' THEN 1 END),
    COUNT(CASE WHEN COALESCE(json_extract_string(payload, '$.value'), '') NOT IN ('like', 'dislike') THEN 1 END)
FROM events WHERE id > ? AND event_type = 'feedback'
GROUP BY 1, 2, 3
ON CONFLICT (template, user_id, session_id) DO UPDATE SET
    likes = likes + excluded.likes, dislikes = dislikes + excluded.dislikes, other = other + excluded.other
)sql";

// One vote: template, user, session, and 1 or 0 for each of the three counts.
inline constexpr std::string_view kCountVote = R"sql(
INSERT INTO feedback_tally (template, user_id, session_id, likes, dislikes, other)
VALUES (CAST(? AS VARCHAR), CAST(? AS VARCHAR), CAST(? AS VARCHAR), CAST(? AS BIGINT), CAST(? AS BIGINT),
    CAST(? AS BIGINT))
ON CONFLICT (template, user_id, session_id) DO UPDATE SET
    likes = likes + excluded.likes, dislikes = dislikes + excluded.dislikes, other = other + excluded.other
)sql";

// The last feedback event after the mark `?` (the mark itself when none is).
inline constexpr std::string_view kLastFeedback =
    "SELECT COALESCE(MAX(id), CAST(? AS BIGINT)) FROM events WHERE id > ? AND event_type = 'feedback'";
inline constexpr std::string_view kClearFeedbackMark = "DELETE FROM feedback_tally_mark";
inline constexpr std::string_view kSetFeedbackMark = "INSERT INTO feedback_tally_mark VALUES (CAST(? AS BIGINT))";

// Files of earlier versions lack three roll-up columns.
inline constexpr std::string_view kAlters =
    "ALTER TABLE session_history ADD COLUMN IF NOT EXISTS warnings BIGINT;"
    "ALTER TABLE session_history ADD COLUMN IF NOT EXISTS tool_errors BIGINT;"
    "ALTER TABLE session_history ADD COLUMN IF NOT EXISTS monetary_micros BIGINT;";

inline constexpr std::string_view kUpdates =
    "UPDATE session_history SET warnings = 0 WHERE warnings IS NULL;"
    "UPDATE session_history SET tool_errors = 0 WHERE tool_errors IS NULL;"
    "UPDATE session_history SET monetary_micros = 0 WHERE monetary_micros IS NULL;";

inline constexpr std::string_view kCountSessionRows = "SELECT COUNT(*) FROM session_history";
inline constexpr std::string_view kCountEventsWithSession = "SELECT COUNT(*) FROM events WHERE session_id IS NOT NULL";

inline constexpr std::string_view kHistoryColumns =
    "session_id, pid, user_id, template, created_at, last_event_at, end_type, turns, tool_calls, errors, "
    "warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, max_total, monetary_micros";

// One roll-up row per session of `events`, for a file whose session_history is empty.
inline constexpr std::string_view kBackfill = R"sql(
INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, turns,
    tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, max_total,
    monetary_micros)
SELECT
    session_id,
    MIN(CASE WHEN event_type = 'session_created' THEN pid END),
    MIN(CASE WHEN event_type = 'session_created' THEN user_id END),
    MIN(CASE WHEN event_type = 'session_created' THEN json_extract_string(payload, '$.template') END),
    MIN(CASE WHEN event_type = 'session_created' THEN timestamp END),
    MAX(timestamp),
    MAX(CASE WHEN event_type IN ('session_closed', 'session_expired') THEN event_type END),
    COUNT(CASE WHEN event_type = 'turn_end' THEN 1 END),
    COUNT(CASE WHEN event_type = 'tool_call' THEN 1 END),
    COUNT(CASE WHEN event_type = 'error' THEN 1 END),
    COUNT(CASE WHEN event_type = 'tool_result' AND json_extract_string(payload, '$.warning') IS NOT NULL THEN 1 END),
    COUNT(CASE WHEN event_type = 'tool_result' AND json_extract_string(payload, '$.success') = 'false' THEN 1 END),
    COALESCE(SUM(CASE WHEN event_type = 'turn_end'
        THEN CAST(json_extract_string(payload, '$.prompt_tokens') AS BIGINT) END), 0),
    COALESCE(SUM(CASE WHEN event_type = 'turn_end'
        THEN CAST(json_extract_string(payload, '$.completion_tokens') AS BIGINT) END), 0),
    COALESCE(MAX(CAST(json_extract_string(payload, '$.spent_total') AS BIGINT)), 0),
    MAX(CAST(json_extract_string(payload, '$.max_total') AS BIGINT)),
    COALESCE(SUM(CASE WHEN event_type = 'cost'
        THEN CAST(json_extract_string(payload, '$.monetary_micros') AS BIGINT) END), 0)
FROM events
WHERE session_id IS NOT NULL
GROUP BY session_id
ON CONFLICT (session_id) DO NOTHING
)sql";

// A round that touches a few sessions folds each into its row with two
// small prepared statements instead of the appender's upsert (whose one
// query costs more to run than several of these): the update below with the
// upsert's assignments, and, when it finds no row, the insert of a new one.
// Every parameter has one type whatever the values: an optional value comes
// as a flag and a text (`CASE WHEN ? THEN ? END`), a time as its text read
// by strptime, since DuckDB binds a statement again for every run whose
// values differ in type from the ones it was prepared for (a NULL included),
// or that has a parameter of no settled type.
inline constexpr std::string_view kUpdateHistory = R"sql(
UPDATE session_history SET
    pid = COALESCE(pid, CAST(? AS VARCHAR)),
    user_id = COALESCE(user_id, CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END),
    template = COALESCE(template, CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END),
    created_at = COALESCE(created_at, CASE WHEN CAST(? AS BOOLEAN) THEN strptime(CAST(? AS VARCHAR), '%Y-%m-%d %H:%M:%S.%f') END),
    last_event_at = strptime(CAST(? AS VARCHAR), '%Y-%m-%d %H:%M:%S.%f'),
    end_type = COALESCE(CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END, end_type),
    turns = turns + CAST(? AS BIGINT),
    tool_calls = tool_calls + CAST(? AS BIGINT),
    errors = errors + CAST(? AS BIGINT),
    warnings = warnings + CAST(? AS BIGINT),
    tool_errors = tool_errors + CAST(? AS BIGINT),
    monetary_micros = monetary_micros + CAST(? AS BIGINT),
    prompt_tokens = prompt_tokens + CAST(? AS BIGINT),
    completion_tokens = completion_tokens + CAST(? AS BIGINT),
    spent_total = GREATEST(spent_total, CAST(? AS BIGINT)),
    max_total = COALESCE(CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS BIGINT) END, max_total)
WHERE session_id = CAST(? AS VARCHAR)
)sql";

inline constexpr std::string_view kInsertHistory = R"sql(
INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, turns,
    tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, max_total,
    monetary_micros)
VALUES (CAST(? AS VARCHAR), CAST(? AS VARCHAR),
    CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END,
    CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END,
    CASE WHEN CAST(? AS BOOLEAN) THEN strptime(CAST(? AS VARCHAR), '%Y-%m-%d %H:%M:%S.%f') END,
    strptime(CAST(? AS VARCHAR), '%Y-%m-%d %H:%M:%S.%f'),
    CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS VARCHAR) END,
    CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT),
    CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT),
    CASE WHEN CAST(? AS BOOLEAN) THEN CAST(? AS BIGINT) END,
    CAST(? AS BIGINT))
)sql";

// The roll-up appender of a writer's round: one row per session whose
// conflicts fold into the stored row: first values stay, the last time and
// the newest end and limit win, counters add up, the spend keeps its maximum.

inline constexpr std::string_view kAppendHistory = R"sql(
INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, turns,
    tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, max_total,
    monetary_micros)
SELECT col1, col2, col3, col4, CAST(col5 AS TIMESTAMP), CAST(col6 AS TIMESTAMP), col7, col8, col9, col10, col11,
    col12, col13, col14, col15, col16, col17
FROM appended_data
ON CONFLICT (session_id) DO UPDATE SET
    pid = COALESCE(pid, excluded.pid),
    user_id = COALESCE(user_id, excluded.user_id),
    template = COALESCE(template, excluded.template),
    created_at = COALESCE(created_at, excluded.created_at),
    last_event_at = excluded.last_event_at,
    end_type = COALESCE(excluded.end_type, end_type),
    turns = turns + excluded.turns,
    tool_calls = tool_calls + excluded.tool_calls,
    errors = errors + excluded.errors,
    warnings = warnings + excluded.warnings,
    tool_errors = tool_errors + excluded.tool_errors,
    monetary_micros = monetary_micros + excluded.monetary_micros,
    prompt_tokens = prompt_tokens + excluded.prompt_tokens,
    completion_tokens = completion_tokens + excluded.completion_tokens,
    spent_total = GREATEST(spent_total, excluded.spent_total),
    max_total = COALESCE(excluded.max_total, max_total)
)sql";

}  // namespace corvane::event_db_sql
