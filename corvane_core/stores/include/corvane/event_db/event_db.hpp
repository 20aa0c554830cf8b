#pragma once
// The event database: every recorded kernel event in `events`, and one
// roll-up row per session in `session_history`, in one DuckDB file.
//
// As a kernel listener it never makes the emitting task wait on disk: events
// go to a queue that a writer thread of its own records, everything queued
// since its last round in one transaction (`token` events are not recorded at
// all). Each queued event is first appended to the database's journal
// (`events.db.journal`); sync() waits, without holding a thread, until what
// was queued before it is on the disk there, and the database takes the
// events in large rounds behind it. Every read of the file first writes what
// is queued, so reads see every event handed over; flush() does that for a
// thread that may block. Opening the database writes the journal's events
// that a killed process left out of it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/listener.hpp"
#include "corvane/values/time_bounds.hpp"

namespace corvane {

struct EventRow;  // an event as the writer stores it

inline constexpr std::string_view kEventDbTarget = "corvane_core::event_db";

// One row of `events`.
struct EventRecord {
    std::int64_t id = 0;
    std::string timestamp;  // DuckDB's text form of the stored time
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    std::string pid;
    std::string event_type;
    config::Boxed<Json> payload;  // empty (null) when the column is NULL or not valid JSON
};

// One row of `session_history`.
struct SessionHistoryRow {
    std::string session_id;
    std::string pid;  // empty when NULL
    std::optional<std::string> user_id;
    std::string template_name;  // "template"; empty when NULL
    std::string created_at;     // empty when NULL
    std::string last_event_at;
    std::optional<std::string> end_type;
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

    friend bool operator==(const SessionHistoryRow&, const SessionHistoryRow&) = default;
};

// One bucket of a usage timeline.
struct UsageBucket {
    std::int64_t bucket_start = 0;  // Unix seconds
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t sessions_created = 0;
    std::uint64_t sessions_closed = 0;
    std::uint64_t errors = 0;
    std::uint64_t turns = 0;

    friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

// Totals over the roll-up rows of one template.
struct SessionTotals {
    std::int64_t sessions = 0;
    std::int64_t turns = 0;
    std::int64_t tool_calls = 0;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t tool_errors = 0;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t spent_total = 0;
    std::int64_t monetary_micros = 0;

    friend bool operator==(const SessionTotals&, const SessionTotals&) = default;
};

struct BudgetUsageRow {
    std::string pid;
    std::uint64_t tokens = 0;
    std::uint64_t event_count = 0;

    friend bool operator==(const BudgetUsageRow&, const BudgetUsageRow&) = default;
};

// Votes under one key: a template, a user or a session ("unknown" when missing).
struct FeedbackCounts {
    std::string key;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;

    friend bool operator==(const FeedbackCounts&, const FeedbackCounts&) = default;
};

struct FeedbackStats {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
    std::vector<FeedbackCounts> by_template;
    std::vector<FeedbackCounts> by_user;
    std::vector<FeedbackCounts> by_session;
};

class EventDb final : public KernelListener {
public:
    // Payload texts are kept within this many bytes.
    static constexpr std::size_t kPayloadLimit = 4000;
    // Events the queue holds before on_event waits (asynchronously) for room.
    static constexpr std::size_t kQueueCapacity = 16384;
    // Events written in one transaction at most.
    static constexpr std::size_t kMaxRound = 8192;

    // Opens or creates the database at `path` (its directory is created),
    // brings it to the current schema, migrates and backfills older files,
    // and starts the writer. The error is DuckDB's text.
    static Result<std::shared_ptr<EventDb>> open(const std::string& path);

    ~EventDb() override;  // records what is queued, then stops the writer
    EventDb(const EventDb&) = delete;
    EventDb& operator=(const EventDb&) = delete;

    // ---- recording ----
    // The listener operation: queues the event for the writer and returns.
    boost::asio::awaitable<void> on_event(const KernelEvent& event) override;
    // The same for a running turn's event: its record joins the journal with
    // the turn's end (sync), without a write of its own before.
    boost::asio::awaitable<void> on_turn_event(const KernelEvent& event) override;
    // Token pieces are never recorded: the kernel does not hand them over.
    bool takes_tokens() const override { return false; }
    // Completes once every event queued before the call is safe (in the
    // journal on the disk, or committed), or with why it cannot be now.
    boost::asio::awaitable<Result<void>> sync() override;
    // Records one event now, on the calling thread: its `events` row and, for
    // an event of a session, the session's roll-up, in one transaction. A
    // failure is logged ("EventDb insert failed") and drops only this event.
    void record(const KernelEvent& event);
    // Records several events in order: in one transaction when they all
    // succeed, otherwise each on its own (record), so that a failing event
    // drops only itself. The rows go in through appenders, and each session's
    // roll-up is folded in memory and written once.
    void record_batch(std::span<const KernelEvent> events);
    // Returns once every event queued before the call has been recorded.
    void flush();
    // Events recorded since the database was opened (`token` events are not).
    std::uint64_t events_written() const;
    // The writer's queue: its capacity, current and peak length, rounds.
    duckdb::WriterStats writer_stats() const;
    // The payload text of an event: a compact JSON object of the kind's own
    // fields, keys in ascending order, at most kPayloadLimit bytes.
    static std::string event_payload(const KernelEvent& event);

    // ---- reading ----
    // The newest `limit` events of a session, oldest first, looked for within
    // the span its roll-up row recorded.
    Result<std::vector<EventRecord>> events_for_session(const std::string& session_id, std::int64_t limit) const;
    // The first `limit` events of a workflow run, within `span` (the run's
    // start and end).
    Result<std::vector<EventRecord>> events_for_run(const std::string& run_id, const TimeBounds& span,
                                                    std::int64_t limit) const;
    std::optional<SessionHistoryRow> get_session(const std::string& session_id) const;
    Result<std::vector<SessionHistoryRow>> list_sessions(std::int64_t limit, std::int64_t offset) const;
    Result<std::vector<SessionHistoryRow>> list_sessions_for_template(const std::string& template_name,
                                                                     std::int64_t limit, std::int64_t offset) const;
    Result<std::vector<SessionHistoryRow>> list_sessions_for_templates(const std::vector<std::string>& templates,
                                                                      std::int64_t limit, std::int64_t offset) const;
    std::int64_t count_sessions() const;
    std::int64_t count_sessions_for_template(const std::string& template_name) const;
    std::int64_t count_sessions_for_templates(const std::vector<std::string>& templates) const;
    Result<SessionTotals> session_totals_for_template(const std::string& template_name) const;
    Result<std::vector<UsageBucket>> usage_timeline(std::int64_t buckets, std::int64_t bucket_secs) const;
    Result<std::vector<UsageBucket>> usage_timeline_for_template(const std::string& template_name,
                                                                 std::int64_t buckets, std::int64_t bucket_secs) const;
    Result<std::vector<UsageBucket>> usage_timeline_for_templates(const std::vector<std::string>& templates,
                                                                  std::int64_t buckets, std::int64_t bucket_secs) const;
    Result<std::vector<BudgetUsageRow>> budget_usage_by_pid(std::int64_t window_secs) const;
    // The votes of every template, or only of the listed ones (an empty list
    // gives zero counts without a query).
    Result<FeedbackStats> feedback_stats(const std::optional<std::vector<std::string>>& templates) const;
    // Only the stats' by_template list for `templates` (what an agent's page shows).
    Result<std::vector<FeedbackCounts>> feedback_by_template(const std::vector<std::string>& templates) const;

    // ---- feedback votes ----
    Result<void> insert_feedback(const std::optional<std::string>& session_id,
                                 const std::optional<std::string>& user_id, const std::string& pid,
                                 const std::optional<std::string>& template_name, const std::string& value,
                                 const std::optional<std::string>& message_id,
                                 const std::optional<std::string>& user_text,
                                 const std::optional<std::string>& answer_text) const;

    // ---- retention ----
    // One bounded round each (duckdb/purge_round.hpp): at most `limit`
    // events written before `cutoff`, oldest first; at most `limit`
    // sessions' roll-up rows whose last event came before `cutoff`.
    Result<duckdb::PurgeRound> purge_events_round(std::chrono::system_clock::time_point cutoff,
                                                  std::size_t limit) const;
    Result<duckdb::PurgeRound> purge_sessions_round(std::chrono::system_clock::time_point cutoff,
                                                    std::size_t limit) const;
    // Rows one retention round deletes at most.
    static constexpr std::size_t kPurgeRound = 50000;

    // The shared connection (the store connection registry's, for this file).
    const duckdb::SharedConnectionPtr& connection() const { return conn_; }

    // How long the database may lag behind the journal when nobody reads.
    static constexpr std::chrono::milliseconds kApplyLinger{5000};

    // Settings every instance of the database file gets.
    static Result<void> settings(duckdb::Connection& conn);

private:
    EventDb(duckdb::SharedConnectionPtr conn, const std::string& path, std::optional<std::uint64_t> applied);
    // Writes prepared events as record_batch does: together, or one by one
    // when the database refuses that for a fault of an event (which is set
    // aside); `first` is the journal position of rows[0], when they come
    // from the journal's writer. Stops at the first event the database
    // cannot write now.
    duckdb::RoundOutcome write_rows(std::vector<EventRow>& rows, std::optional<std::uint64_t> first = std::nullopt);

    duckdb::SharedConnectionPtr conn_;
    // Where the events the database refuses are kept (none in memory).
    std::unique_ptr<duckdb::DeadLetters> dead_letters_;
    std::unique_ptr<duckdb::BatchWriter<EventRow>> writer_;
    std::atomic<std::uint64_t> written_{0};
    duckdb::CachedBlockRelease cached_release_;  // of the table blocks the database keeps
};

}  // namespace corvane
