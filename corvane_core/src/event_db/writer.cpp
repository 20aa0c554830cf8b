/*
 * Moves events from submitting coroutines through a bounded channel to one thread, which passes
 * them to the record callback in batches. The counters submitted_ and done_, both guarded by mu_,
 * link the two sides: flush waits until done_ reaches the number submitted when it was called.
 */
#include "writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

EventWriter::EventWriter(Record record, std::size_t capacity) : record_(std::move(record)) {
    auto [tx, rx] = async::make_channel<KernelEvent>(capacity);
    tx_ = std::move(tx);
    // Started in the constructor's body, when all members are already initialised, because the
    // loop uses the callback, the mutex and the counters.
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io,
            [this, rx = std::move(rx)]() mutable -> boost::asio::awaitable<void> {
                std::vector<KernelEvent> batch;
                while (auto first = co_await rx.recv()) {
                    batch.clear();
                    batch.push_back(std::move(*first));
                    // Takes only what is already waiting. With 300 events queued and none
                    // arriving, the batches are 256 and 44.
                    while (batch.size() < kMaxBatch) {
                        auto more = rx.try_recv();
                        if (!more) break;
                        batch.push_back(std::move(*more));
                    }
                    try {
                        record_(batch);
                    } catch (const std::exception& e) {
                        log::error(kEventDbTarget, "EventDb insert failed",
                                   {{"pid", batch.front().pid().short_str()},
                                    {"event_type", std::string(batch.front().event_type())},
                                    {"error", e.what()}});
                    }
                    // Runs after a caught failure too; otherwise flush would wait forever for a
                    // batch that threw.
                    mark_done(batch.size());
                }
            },
            boost::asio::detached);
        io.run();
    });
}

EventWriter::~EventWriter() {
    // Must come before the join, since the loop ends only when the channel closes.
    tx_ = {};  // the last sender: the loop drains the queue and ends
    if (thread_.joinable()) thread_.join();
}

void EventWriter::mark_done(std::uint64_t n) {
    {
        std::lock_guard lk(mu_);
        done_ += n;
    }
    cv_.notify_all();
}

boost::asio::awaitable<void> EventWriter::submit(KernelEvent event) {
    {
        std::lock_guard lk(mu_);
        // Counted before the send, so a flush also covers an event still waiting for room.
        ++submitted_;
    }
    bool queued = false;
    try {
        queued = co_await tx_.send(std::move(event));
    } catch (const std::exception&) {
        queued = false;  // cancelled while waiting for room
    }
    // An event that was not queued never reaches the loop, so it is counted as done here.
    if (!queued) mark_done(1);
}

void EventWriter::flush() {
    std::unique_lock lk(mu_);
    const std::uint64_t target = submitted_;
    cv_.wait(lk, [&] { return done_ >= target; });
}

}  // namespace corvane
