// The inter-coroutine queues (corvane/async/mpsc.hpp) beside Boost.Asio's
// experimental channels, in the ways the code uses a queue: one producer and
// one consumer on one thread (a burst the consumer drains, and values handed
// over one at a time so that the consumer parks for each), across threads, a
// bounded queue whose producer waits for room, and the end of a queue (every
// sender gone, or a parked operation cancelled).
//
// Asio's channel is used as a replacement would use it: try_send for a send
// that never waits (a capacity no run reaches stands for "unbounded"),
// try_receive before a parked async_receive (as recv() takes a queued value
// without suspending). Its close() drops what is still queued and leaves a
// producer waiting for room parked, so the end of a run of values is a last
// value of its own (kEnd); close() ends a queue that holds nothing.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <optional>
#include <thread>

#include "corvane/async/mpsc.hpp"

// Named, so that nothing here meets another benchmark of the same batch.
namespace channel_bench {

namespace asio = boost::asio;
using boost::system::error_code;
using Value = std::uint64_t;
using Signature = void(error_code, Value);
using AsioChannel = asio::experimental::channel<Signature>;
using AsioConcurrentChannel = asio::experimental::concurrent_channel<Signature>;

constexpr Value kValues = 10000;
constexpr std::size_t kBound = 16;
constexpr std::size_t kNoBound = kValues + 1;
constexpr Value kEnd = ~Value{0};

// The consumers: add up every value until the end.

asio::awaitable<void> drain(corvane::async::ChannelReceiver<Value> rx, Value& sum) {
    while (auto v = co_await rx.recv()) sum += *v;
}

template <class Channel>
asio::awaitable<void> drain(Channel& ch, Value& sum) {
    for (;;) {
        bool taken = true;
        bool end = false;
        while (taken && !end) taken = ch.try_receive([&](error_code, Value v) {
            if (v == kEnd)
                end = true;
            else
                sum += v;
        });
        if (end) co_return;
        auto [ec, v] = co_await ch.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec || v == kEnd) co_return;
        sum += v;
    }
}

// The producers.

// Unbounded: sends never wait; `yield_every` 1 hands each value over alone.
asio::awaitable<void> produce(corvane::async::UnboundedSender<Value> tx, Value yield_every) {
    for (Value i = 0; i < kValues; ++i) {
        tx.send(i);
        if ((i + 1) % yield_every == 0) co_await asio::post(asio::use_awaitable);
    }
}

template <class Channel>
asio::awaitable<void> produce(Channel& ch, Value yield_every) {
    for (Value i = 0; i < kValues; ++i) {
        ch.try_send(error_code{}, i);
        if ((i + 1) % yield_every == 0) co_await asio::post(asio::use_awaitable);
    }
    ch.try_send(error_code{}, kEnd);
}

// Bounded: the producer waits while the queue is full.
asio::awaitable<void> produce_waiting(corvane::async::ChannelSender<Value> tx) {
    for (Value i = 0; i < kValues; ++i) co_await tx.send(i);
}

template <class Channel>
asio::awaitable<void> produce_waiting(Channel& ch) {
    for (Value i = 0; i < kValues; ++i) co_await ch.async_send(error_code{}, i, asio::use_awaitable);
    co_await ch.async_send(error_code{}, kEnd, asio::use_awaitable);
}

void check(benchmark::State& state, Value sum) {
    if (sum != kValues * (kValues - 1) / 2) state.SkipWithError("values lost");
}

void count(benchmark::State& state, std::int64_t per_iteration) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * per_iteration);
}

// Runs what is ready on `io` now (a context that ran out of work stops).
void run_ready(boost::asio::io_context& io) {
    io.restart();
    io.poll();
}

// One thread, unbounded.

void ours_one_thread(benchmark::State& state, Value yield_every) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        auto [tx, rx] = corvane::async::make_unbounded<Value>();
        asio::co_spawn(io, drain(std::move(rx), sum), asio::detached);
        asio::co_spawn(io, produce(std::move(tx), yield_every), asio::detached);
        io.run();
        check(state, sum);
    }
    count(state, kValues);
}

template <class Channel>
void asio_one_thread(benchmark::State& state, Value yield_every) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        Channel ch(io, kNoBound);
        asio::co_spawn(io, drain(ch, sum), asio::detached);
        asio::co_spawn(io, produce(ch, yield_every), asio::detached);
        io.run();
        check(state, sum);
    }
    count(state, kValues);
}

void BM_OneThreadBurst_Ours(benchmark::State& s) { ours_one_thread(s, kValues); }
void BM_OneThreadBurst_AsioChannel(benchmark::State& s) { asio_one_thread<AsioChannel>(s, kValues); }
void BM_OneThreadBurst_AsioConcurrent(benchmark::State& s) { asio_one_thread<AsioConcurrentChannel>(s, kValues); }
void BM_OneThreadEach_Ours(benchmark::State& s) { ours_one_thread(s, 1); }
void BM_OneThreadEach_AsioChannel(benchmark::State& s) { asio_one_thread<AsioChannel>(s, 1); }
void BM_OneThreadEach_AsioConcurrent(benchmark::State& s) { asio_one_thread<AsioConcurrentChannel>(s, 1); }

// Across threads, unbounded: a plain thread sends (as a pool job or another
// context does), the consumer runs on the context's thread.

void BM_AcrossThreads_Ours(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        auto [tx, rx] = corvane::async::make_unbounded<Value>();
        asio::co_spawn(io, drain(std::move(rx), sum), asio::detached);
        std::thread producer([tx = std::move(tx)] {
            for (Value i = 0; i < kValues; ++i) tx.send(i);
        });
        io.run();
        producer.join();
        check(state, sum);
    }
    count(state, kValues);
}

void BM_AcrossThreads_AsioConcurrent(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        AsioConcurrentChannel ch(io, kNoBound);
        asio::co_spawn(io, drain(ch, sum), asio::detached);
        std::thread producer([&ch] {
            for (Value i = 0; i < kValues; ++i) ch.try_send(error_code{}, i);
            ch.try_send(error_code{}, kEnd);
        });
        io.run();
        producer.join();
        check(state, sum);
    }
    count(state, kValues);
}

// Bounded, the producer waiting for room: on one thread, and with producer
// and consumer on two contexts' threads.

void BM_BoundedOneThread_Ours(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        auto [tx, rx] = corvane::async::make_channel<Value>(kBound);
        asio::co_spawn(io, drain(std::move(rx), sum), asio::detached);
        asio::co_spawn(io, produce_waiting(std::move(tx)), asio::detached);
        io.run();
        check(state, sum);
    }
    count(state, kValues);
}

template <class Channel>
void asio_bounded_one_thread(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        Value sum = 0;
        Channel ch(io, kBound);
        asio::co_spawn(io, drain(ch, sum), asio::detached);
        asio::co_spawn(io, produce_waiting(ch), asio::detached);
        io.run();
        check(state, sum);
    }
    count(state, kValues);
}

void BM_BoundedOneThread_AsioChannel(benchmark::State& s) { asio_bounded_one_thread<AsioChannel>(s); }
void BM_BoundedOneThread_AsioConcurrent(benchmark::State& s) { asio_bounded_one_thread<AsioConcurrentChannel>(s); }

void BM_BoundedAcrossThreads_Ours(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context consumer_io;
        asio::io_context producer_io;
        Value sum = 0;
        auto [tx, rx] = corvane::async::make_channel<Value>(kBound);
        asio::co_spawn(consumer_io, drain(std::move(rx), sum), asio::detached);
        asio::co_spawn(producer_io, produce_waiting(std::move(tx)), asio::detached);
        std::thread producer([&producer_io] { producer_io.run(); });
        consumer_io.run();
        producer.join();
        check(state, sum);
    }
    count(state, kValues);
}

void BM_BoundedAcrossThreads_AsioConcurrent(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context consumer_io;
        asio::io_context producer_io;
        Value sum = 0;
        AsioConcurrentChannel ch(consumer_io, kBound);
        asio::co_spawn(consumer_io, drain(ch, sum), asio::detached);
        asio::co_spawn(producer_io, produce_waiting(ch), asio::detached);
        std::thread producer([&producer_io] { producer_io.run(); });
        consumer_io.run();
        producer.join();
        check(state, sum);
    }
    count(state, kValues);
}

// The end of a queue: a consumer parked on an empty queue wakes when the
// senders go; a parked receive is cancelled through its slot. One queue per
// round, as a turn's stream or a request's body has.

constexpr int kRounds = 1000;

void BM_EndWakesParkedReceive_Ours(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        int ended = 0;
        for (int r = 0; r < kRounds; ++r) {
            auto [tx, rx] = corvane::async::make_unbounded<Value>();
            rx.async_recv(asio::bind_executor(io, [&ended](error_code, std::optional<Value> v) { ended += v ? 0 : 1; }));
            run_ready(io);
            { auto gone = std::move(tx); }
            run_ready(io);
        }
        if (ended != kRounds) state.SkipWithError("an end was missed");
    }
    count(state, kRounds);
}

template <class Channel>
void asio_end_wakes_parked_receive(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        int ended = 0;
        for (int r = 0; r < kRounds; ++r) {
            Channel ch(io, kBound);
            ch.async_receive(asio::bind_executor(io, [&ended](error_code ec, Value) { ended += ec ? 1 : 0; }));
            run_ready(io);
            ch.close();
            run_ready(io);
        }
        if (ended != kRounds) state.SkipWithError("an end was missed");
    }
    count(state, kRounds);
}

void BM_EndWakesParkedReceive_AsioChannel(benchmark::State& s) { asio_end_wakes_parked_receive<AsioChannel>(s); }
void BM_EndWakesParkedReceive_AsioConcurrent(benchmark::State& s) {
    asio_end_wakes_parked_receive<AsioConcurrentChannel>(s);
}

void BM_CancelParkedReceive_Ours(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        int aborted = 0;
        auto [tx, rx] = corvane::async::make_unbounded<Value>();
        for (int r = 0; r < kRounds; ++r) {
            asio::cancellation_signal cancel;
            rx.async_recv(asio::bind_cancellation_slot(
                cancel.slot(),
                asio::bind_executor(io, [&aborted](error_code ec, std::optional<Value>) { aborted += ec ? 1 : 0; })));
            run_ready(io);
            cancel.emit(asio::cancellation_type::terminal);
            run_ready(io);
        }
        if (aborted != kRounds) state.SkipWithError("a cancellation was missed");
    }
    count(state, kRounds);
}

template <class Channel>
void asio_cancel_parked_receive(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        int aborted = 0;
        Channel ch(io, kBound);
        for (int r = 0; r < kRounds; ++r) {
            asio::cancellation_signal cancel;
            ch.async_receive(asio::bind_cancellation_slot(
                cancel.slot(), asio::bind_executor(io, [&aborted](error_code ec, Value) { aborted += ec ? 1 : 0; })));
            run_ready(io);
            cancel.emit(asio::cancellation_type::terminal);
            run_ready(io);
        }
        if (aborted != kRounds) state.SkipWithError("a cancellation was missed");
    }
    count(state, kRounds);
}

void BM_CancelParkedReceive_AsioChannel(benchmark::State& s) { asio_cancel_parked_receive<AsioChannel>(s); }
void BM_CancelParkedReceive_AsioConcurrent(benchmark::State& s) {
    asio_cancel_parked_receive<AsioConcurrentChannel>(s);
}

}  // namespace channel_bench

BENCHMARK(channel_bench::BM_OneThreadBurst_Ours);
BENCHMARK(channel_bench::BM_OneThreadBurst_AsioChannel);
BENCHMARK(channel_bench::BM_OneThreadBurst_AsioConcurrent);
BENCHMARK(channel_bench::BM_OneThreadEach_Ours);
BENCHMARK(channel_bench::BM_OneThreadEach_AsioChannel);
BENCHMARK(channel_bench::BM_OneThreadEach_AsioConcurrent);
BENCHMARK(channel_bench::BM_AcrossThreads_Ours)->UseRealTime();
BENCHMARK(channel_bench::BM_AcrossThreads_AsioConcurrent)->UseRealTime();
BENCHMARK(channel_bench::BM_BoundedOneThread_Ours);
BENCHMARK(channel_bench::BM_BoundedOneThread_AsioChannel);
BENCHMARK(channel_bench::BM_BoundedOneThread_AsioConcurrent);
BENCHMARK(channel_bench::BM_BoundedAcrossThreads_Ours)->UseRealTime();
BENCHMARK(channel_bench::BM_BoundedAcrossThreads_AsioConcurrent)->UseRealTime();
BENCHMARK(channel_bench::BM_EndWakesParkedReceive_Ours);
BENCHMARK(channel_bench::BM_EndWakesParkedReceive_AsioChannel);
BENCHMARK(channel_bench::BM_EndWakesParkedReceive_AsioConcurrent);
BENCHMARK(channel_bench::BM_CancelParkedReceive_Ours);
BENCHMARK(channel_bench::BM_CancelParkedReceive_AsioChannel);
BENCHMARK(channel_bench::BM_CancelParkedReceive_AsioConcurrent);
