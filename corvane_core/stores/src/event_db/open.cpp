/*
 * Opens the event store and connects it to the batch writer that stores its events. EventDb::open
 * prepares the schema on the locked connection, reads how far the journal was applied, and passes
 * that mark to the constructor, which builds a journaled writer if there is one and a plain writer
 * otherwise. Events then become rows in the emitting task and are submitted to the writer, whose
 * rounds end in write_rows. With a journal, rows also pass through encode_row and decode_row,
 * which must agree field by field.
 */
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"
#include "event_row.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

// Whole microseconds shown as milliseconds, the rest cut off: 1,234,567 ns counts as 1234 and
// prints "1.234ms".
std::string millis_text(platform::MonoDuration d) {
    using namespace std::chrono;
    return fmt::format("{:.3f}ms", static_cast<double>(duration_cast<microseconds>(d).count()) / 1000.0);
}

// An event row as its journal record holds it.
void encode_row(const EventRow& row, duckdb::JournalOut& out) {
    // The fields carry no names, so their order is the format: decode_row has to read them in this
    // same sequence.
    out.i64(row.micros).text(std::string_view(row.pid)).text(std::string_view(row.event_type));
    out.text(std::string_view(row.payload)).text(row.session_id).text(row.user_id);
    // decode_row uses this flag to know whether a share follows, so it must test the same two
    // conditions as the early return below.
    out.flag(row.rollup.has_value() && row.session_id.has_value());
    if (!row.rollup || !row.session_id) return;
    // The record keeps the session's contribution whole, as its session,
    // process, user and time texts with the event's share.
    const auto& r = *row.rollup;
    // One buffer per thread, reused between rows to spare allocations; it is cleared because the
    // timestamp is appended.
    thread_local std::string time;
    time.clear();
    util::append_sql_timestamp(time, row.time());
    out.text(std::string_view(*row.session_id)).text(std::string_view(row.pid)).text(row.user_id).text(r.template_name);
    // The first text is present only when the share marks the session as created. decode_row looks
    // at its presence alone, as the row's time is already in micros.
    out.text(r.created ? std::optional<std::string_view>(time) : std::nullopt).text(std::string_view(time)).text(r.end_type);
    // Nine counters in a fixed order, repeated in decode_row's list of pointers; swapping two in
    // one place would mix up the totals silently.
    for (std::int64_t n : {r.turns, r.tool_calls, r.errors, r.warnings, r.tool_errors, r.prompt_tokens,
                           r.completion_tokens, r.spent_total, r.monetary_micros})
        out.i64(n);
    out.number(r.max_total);
}

// Reads back what encode_row wrote. Values the row already has are still read and dropped, because
// each read moves on to the next field.
std::optional<EventRow> decode_row(duckdb::JournalIn& in) {
    EventRow row;
    row.micros = in.i64();
    row.pid = in.text();
    row.event_type = in.text();
    row.payload = in.text();
    row.session_id = in.opt_text();
    row.user_id = in.opt_text();
    if (in.flag()) {
        // The session, process, user and time are the row's own: the share
        // is what the record adds.
        event_db_rollup::Share r;
        (void)in.text();
        (void)in.text();
        (void)in.opt_text();
        r.template_name = in.opt_text();
        r.created = in.opt_text().has_value();
        (void)in.text();
        r.end_type = in.opt_text();
        for (std::int64_t* n : {&r.turns, &r.tool_calls, &r.errors, &r.warnings, &r.tool_errors, &r.prompt_tokens,
                                &r.completion_tokens, &r.spent_total, &r.monetary_micros})
            *n = in.i64();
        r.max_total = in.opt_number();
        row.rollup = std::move(r);
    }
    // The reads above are not checked one by one; this single test decides whether the row may be
    // used, and a record that fails it yields none.
    if (!in.complete()) return std::nullopt;
    return row;
}

// The feedback events after the tally's mark counted into it, and the mark
// moved past them, in one transaction.
Result<void> count_new_feedback(duckdb::Connection& conn) {
    auto mark = conn.query_count(event_db_sql::kFeedbackMark);
    if (!mark.ok()) return Err{mark.error()};
    // With the mark at 40 and the newest feedback event at 57, the events after 40 are folded in
    // and the mark becomes 57. The next open then finds both equal and leaves without writing.
    auto last = conn.query_count(event_db_sql::kLastFeedback, {mark.value(), mark.value()});
    if (!last.ok()) return Err{last.error()};
    if (last.value() == mark.value()) return {};
    return duckdb::in_transaction(conn, [&]() -> Result<void> {
        if (auto r = conn.execute(event_db_sql::kFoldFeedback, {mark.value()}); !r.ok()) return Err{r.error()};
        if (auto r = conn.execute(event_db_sql::kClearFeedbackMark); !r.ok()) return Err{r.error()};
        if (auto r = conn.execute(event_db_sql::kSetFeedbackMark, {last.value()}); !r.ok()) return Err{r.error()};
        return {};
    });
}

// Settings, schema, migration, checkpoint and the one-time backfill; runs on
// the locked connection.
Result<void> prepare_schema(duckdb::Connection& conn) {
    // The order matters: settings come first, then the tables, their alterations and the updates
    // that rely on them. The first failure ends the preparation, and with it the open.
    if (auto r = EventDb::settings(conn); !r.ok()) return r;
    for (std::string_view batch : {event_db_sql::kSchema, event_db_sql::kAlters, event_db_sql::kUpdates})
        if (auto r = conn.execute_batch(batch); !r.ok()) return r;
    if (auto r = duckdb::create_journal_mark(conn); !r.ok()) return r;
    if (auto r = count_new_feedback(conn); !r.ok()) return r;

    // The one step whose failure is only logged; the store stays usable without this checkpoint.
    if (auto r = conn.execute_batch("CHECKPOINT"); !r.ok())
        log::warn(kEventDbTarget, "event DB checkpoint after DDL failed", {{"error", r.error()}});

    // The backfill runs only when the session roll-up is empty and events with a session exist.
    // Once it has produced rows, later opens stop at this count, so events are not rolled up
    // twice.
    auto history_rows = conn.query_count(event_db_sql::kCountSessionRows);
    if (!history_rows.ok()) return Err{history_rows.error()};
    if (history_rows.value() > 0) return {};
    auto session_events = conn.query_count(event_db_sql::kCountEventsWithSession);
    if (!session_events.ok()) return Err{session_events.error()};
    if (session_events.value() == 0) return {};
    if (auto r = conn.execute_batch(event_db_sql::kBackfill); !r.ok()) return r;
    log::debug(kEventDbTarget, "EventDb: backfilled session_history from events");
    return {};
}

}  // namespace

// Needs no EventDb instance, since it runs in prepare_schema before one exists and again as the
// connection's reopen hook.
Result<void> EventDb::settings(duckdb::Connection& conn) {
    const std::string limit = "SET memory_limit = " + duckdb::string_literal(duckdb::kStoreMemoryLimit);
    for (std::string_view batch : {std::string_view(limit), event_db_sql::kSettings})
        if (auto r = conn.execute_batch(batch); !r.ok()) return r;
    return {};
}

// The applied mark chooses the mode: none gives a plain writer, a value gives one with a journal
// that continues from that mark.
EventDb::EventDb(duckdb::SharedConnectionPtr conn, const std::string& path, std::optional<std::uint64_t> applied)
    : conn_(std::move(conn)) {
    conn_->on_reopen(&EventDb::settings);
    if (duckdb::journal_possible(path)) {
        dead_letters_ = std::make_unique<duckdb::DeadLetters>("event store", path);
        dead_letters_->report_existing();
    }
    if (!applied) {
        // Without a journal the outcome of write_rows is dropped here, while the journaled writer
        // below gets it returned.
        writer_ = std::make_unique<duckdb::BatchWriter<EventRow>>(
            [this](std::vector<EventRow>& round) { (void)write_rows(round); }, kQueueCapacity, kMaxRound);
        writer_->name_threads("events");
        return;
    }
    duckdb::Journaled<EventRow> journal;
    journal.path = duckdb::journal_path(path);
    journal.encode = encode_row;
    journal.decode = decode_row;
    journal.applied = *applied;
    journal.barrier = conn_->barrier();
    journal.apply_linger = kApplyLinger;
    journal.store = "event store";
    journal.holds_turns = true;
    // This callback and the writer's own capture this, so the writer must not outlive the object.
    journal.checkpoint = [this] { return duckdb::checkpoint(*conn_); };
    journal.applied_now = duckdb::mark_once_reopened(conn_);
    writer_ = std::make_unique<duckdb::BatchWriter<EventRow>>(
        [this](std::vector<EventRow>& round, std::uint64_t first) { return write_rows(round, first); }, kQueueCapacity,
        kMaxRound, std::move(journal));
    writer_->name_threads("events");
}

// The writer goes first, while conn_ and the other members its callbacks use are still alive,
// whatever their declaration order.
EventDb::~EventDb() { writer_.reset(); }

Result<std::shared_ptr<EventDb>> EventDb::open(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    // A bare file name such as "events.db" has an empty parent, and there is no directory to
    // create.
    if (!parent.empty()) platform::create_dir_all(parent);  // a failure shows in the open below

    const auto start = platform::mono_now();
    auto conn = duckdb::open_store_connection(path, "event store", kEventDbTarget);
    if (!conn.ok()) return Err{conn.error()};
    const auto conn_open = platform::mono_now() - start;
    std::optional<std::uint64_t> applied;
    {
        // The guard ends with this block, before the connection is moved into the EventDb, whose
        // writer needs the connection too.
        auto guard = conn.value()->lock();
        if (auto r = prepare_schema(*guard); !r.ok()) return Err{r.error()};
        // On a path that cannot have a journal, applied stays empty, which selects the plain
        // writer.
        if (duckdb::journal_possible(path)) {
            auto mark = duckdb::read_journal_mark(*guard);
            if (!mark.ok()) return Err{mark.error()};
            applied = mark.value();
        }
    }
    // The journal's events that the database lacks are written here.
    auto db = std::shared_ptr<EventDb>(new EventDb(std::move(conn.value()), path, applied));
    log::debug(kEventDbTarget, "EventDb opened", {{"path", path}});
    // conn_open covers the connection alone; total adds the schema work and the constructor.
    log::info(kEventDbTarget, "event DB open timing",
              {{"path", path}, {"conn_open", millis_text(conn_open)}, {"total", millis_text(platform::mono_now() - start)}});
    return db;
}

void EventDb::flush() { writer_->flush(); }

// The body starts only when awaited and reads event by reference, so the caller must keep the
// event alive until the row is built.
boost::asio::awaitable<void> EventDb::on_event(const KernelEvent& event) {
    if (event.is<events::Token>()) co_return;  // never recorded
    // The row is built here, by the emitting task, so the writer's thread
    // spends its time on the database alone.
    co_await writer_->submit(EventRow::of(event));
}

// Builds the same row as on_event, but submits it as Due::WithSync instead of with the default.
boost::asio::awaitable<void> EventDb::on_turn_event(const KernelEvent& event) {
    if (event.is<events::Token>()) co_return;
    co_await writer_->submit(EventRow::of(event), duckdb::BatchWriter<EventRow>::Due::WithSync);
}

boost::asio::awaitable<Result<void>> EventDb::sync() { return writer_->sync_result("the event store cannot write: "); }

duckdb::WriterStats EventDb::writer_stats() const { return writer_->stats(); }

}  // namespace corvane
