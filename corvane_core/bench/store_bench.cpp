// Write throughput of the stores on one writer: events recorded into the
// event database, messages appended to the message store.
//
//   build/release/bin/corvane_core_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"

#include "bench_dir.hpp"

using namespace corvane;

namespace {

using bench::BenchDir;

// An event of a session, as a turn produces them: a tool call, a tool result
// or the end of a turn.
KernelEvent session_event(const Pid& pid, std::uint64_t n) {
    const std::optional<std::string> s = "session-" + std::to_string(n % 16);
    const std::optional<std::string> u = std::string("user-1");
    const auto now = platform::utc_now();
    switch (n % 3) {
        case 0: return events::ToolCall{pid, s, u, {"call-" + std::to_string(n), "fetch", R"({"url":"https://example.org"})"}, now};
        case 1: return events::ToolResult{pid, s, u, "fetch", std::string(400, 'x'), true, std::nullopt, std::nullopt, now};
        default: return events::TurnEnd{pid, s, u, {120, 40, 160, 0, 900}, now};
    }
}

// Through the listener, as the kernel delivers events: the emitting side
// only queues, the writer thread commits what has queued up. Each iteration
// emits range(0) events and waits until all of them are committed (with the
// roll-up of their 16 sessions).
void BM_EventDbListener(benchmark::State& state) {
    BenchDir dir;
    auto db = EventDb::open(dir.file("events.db")).value();
    const Pid pid = Pid::new_random();
    const auto burst = state.range(0);
    std::uint64_t n = 0;
    boost::asio::io_context io;
    for (auto _ : state) {
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                for (std::int64_t i = 0; i < burst; ++i) co_await db->on_event(session_event(pid, n++));
            },
            boost::asio::detached);
        io.run();
        io.restart();
        db->flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * burst);
}

// One transaction per event, as a caller of record() gets.
void BM_EventDbRecordEach(benchmark::State& state) {
    BenchDir dir;
    auto db = EventDb::open(dir.file("events.db")).value();
    const Pid pid = Pid::new_random();
    std::uint64_t n = 0;
    for (auto _ : state) db->record(session_event(pid, n++));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

std::string message_text(std::uint64_t n) {
    return "The weather in Paris is mild today, around " + std::to_string(n % 30) +
           " degrees with light wind from the west and a chance of rain later.";
}

// As the kernel appends a turn's messages: `count` queued without waiting
// (the n-th in scope n % 16), then waited for until all are stored.
void queue_messages(MessageStore& store, boost::asio::io_context& io, std::uint64_t& n, std::int64_t count) {
    boost::asio::co_spawn(
        io,
        [&store, &n, count]() -> boost::asio::awaitable<void> {
            for (std::int64_t i = 0; i < count; ++i, ++n)
                co_await store.append_queued("session:" + std::to_string(n % 16), "assistant", "message",
                                             message_text(n), std::nullopt);
            co_await store.sync();
        },
        boost::asio::detached);
    io.run();
    io.restart();
}

// Each iteration queues range(0) messages and waits until all are stored.
void BM_MessageStoreQueued(benchmark::State& state) {
    BenchDir dir;
    auto store = MessageStore::open(dir.file("messages.db")).value();
    std::uint64_t n = 0;
    boost::asio::io_context io;
    for (auto _ : state) queue_messages(*store, io, n, state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same, 1000 messages an iteration, on a store that holds range(0)
// messages already: what an append costs as the history grows.
void BM_MessageStoreQueuedOverHistory(benchmark::State& state) {
    BenchDir dir;
    auto store = MessageStore::open(dir.file("messages.db")).value();
    std::uint64_t n = 0;
    boost::asio::io_context io;
    for (std::int64_t held = 0; held < state.range(0); held += 10000) queue_messages(*store, io, n, 10000);
    for (auto _ : state) queue_messages(*store, io, n, 1000);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

// One append waited for at a time: every append its own commit.
void BM_MessageStoreAppend(benchmark::State& state) {
    BenchDir dir;
    auto store = MessageStore::open(dir.file("messages.db")).value();
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto id = store->append_kind("session:" + std::to_string(n % 16), "assistant", "message", message_text(n),
                                     std::nullopt);
        benchmark::DoNotOptimize(id);
        ++n;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The bare cost of a writer's round: a transaction that writes one row, on a
// file with its write-ahead log.
void BM_TransactionOfOneRow(benchmark::State& state) {
    BenchDir dir;
    auto conn = duckdb::connect(dir.file("rounds.db")).value();
    (void)conn.execute_batch("SET threads = 1; CREATE TABLE rounds (n BIGINT)");
    std::int64_t n = 0;
    for (auto _ : state) {
        auto done = duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            return conn.execute_cached("INSERT INTO rounds VALUES (?)", {n++});
        });
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

// Arg(1000): a burst waited for at once, so each round holds at most one
// burst; Arg(32768): twice the queue's capacity, so the emitter runs ahead
// of the writer and rounds fill up, as under sustained load.
BENCHMARK(BM_EventDbListener)->Arg(1000)->Arg(32768)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_EventDbRecordEach)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_MessageStoreQueued)->Arg(1000)->Arg(32768)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_MessageStoreQueuedOverHistory)->Arg(0)->Arg(300000)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_TransactionOfOneRow)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_MessageStoreAppend)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

int main(int argc, char** argv) {
    log::set_stderr_level(log::Level::Warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
