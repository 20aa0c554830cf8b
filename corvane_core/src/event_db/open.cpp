/*
 * Opens the event database and feeds it through a batch writer. Opening creates the parent
 * directory, gets the store connection and brings the schema up to date under the connection's
 * lock; only then is an EventDb built around the connection. From there an event becomes a row in
 * the emitting task, goes to the writer's queue and comes back in rounds through the callback that
 * calls write_rows.
 */
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "corvane/duckdb/store_registry.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "event_row.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

std::string millis_text(platform::MonoDuration d) {
    using namespace std::chrono;
    // Whole microseconds are taken first, so 1234567 ns becomes 1234 and prints as "1.234ms".
    return fmt::format("{:.3f}ms", static_cast<double>(duration_cast<microseconds>(d).count()) / 1000.0);
}

// Settings, schema, migration, checkpoint and the one-time backfill; runs on
// the locked connection.
Result<void> prepare_schema(duckdb::Connection& conn) {
    // The batches run in this order and the first failure ends the open, so no later batch runs on
    // a half-prepared schema.
    for (auto batch : {event_db_sql::kSettings, event_db_sql::kSchema, event_db_sql::kAlters, event_db_sql::kUpdates})
        if (auto r = conn.execute_batch(batch); !r.ok()) return r;

    // A failed checkpoint is only logged, and the open goes on.
    if (auto r = conn.execute_batch("CHECKPOINT"); !r.ok())
        log::warn(kEventDbTarget, "event DB checkpoint after DDL failed", {{"error", r.error()}});

    // The backfill needs a first count of 0 and a second above 0. With 3 session rows present it
    // returns here, leaving the existing history alone.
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

EventDb::EventDb(duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {
    // The callback captures this, so the object must stay at one address while the writer exists.
    writer_ = std::make_unique<duckdb::BatchWriter<EventRow>>(
        [this](std::vector<EventRow>& round) { write_rows(round); }, kQueueCapacity, kMaxRound);
}

// The writer goes first, while the members its callback may use are still alive.
EventDb::~EventDb() { writer_.reset(); }

Result<std::shared_ptr<EventDb>> EventDb::open(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) platform::create_dir_all(parent);  // a failure shows in the open below

    const auto start = platform::mono_now();
    auto conn = duckdb::open_store_connection(path);
    if (!conn.ok()) return Err{conn.error()};
    const auto conn_open = platform::mono_now() - start;
    {
        // The lock is held for the schema work only and released before the timings are logged.
        auto guard = conn.value()->lock();
        if (auto r = prepare_schema(*guard); !r.ok()) return Err{r.error()};
    }
    log::debug(kEventDbTarget, "EventDb opened", {{"path", path}});
    log::info(kEventDbTarget, "event DB open timing",
              {{"path", path}, {"conn_open", millis_text(conn_open)}, {"total", millis_text(platform::mono_now() - start)}});
    return std::shared_ptr<EventDb>(new EventDb(std::move(conn.value())));
}

void EventDb::flush() { writer_->flush(); }

boost::asio::awaitable<void> EventDb::on_event(const KernelEvent& event) {
    if (event.is<events::Token>()) co_return;  // never recorded
    // The row is built here, by the emitting task, so the writer's thread
    // spends its time on the database alone.
    co_await writer_->submit(EventRow::of(event));
}

boost::asio::awaitable<void> EventDb::sync() { co_await writer_->sync(); }

duckdb::WriterStats EventDb::writer_stats() const { return writer_->stats(); }

}  // namespace corvane
