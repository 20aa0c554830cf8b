#include "writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/event_db.hpp"
#include "corvane/log.hpp"

namespace corvane {

EventWriter::EventWriter(Record record, std::size_t capacity) : record_(std::move(record)) {
    auto [tx, rx] = async::make_channel<KernelEvent>(capacity);
    tx_ = std::move(tx);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io,
            [this, rx = std::move(rx)]() mutable -> boost::asio::awaitable<void> {
                while (auto event = co_await rx.recv()) {
                    try {
                        record_(*event);
                    } catch (const std::exception& e) {
                        log::error(kEventDbTarget, "EventDb insert failed",
                                   {{"pid", event->pid().short_str()},
                                    {"event_type", std::string(event->event_type())},
                                    {"error", e.what()}});
                    }
                    mark_done();
                }
            },
            boost::asio::detached);
        io.run();
    });
}

EventWriter::~EventWriter() {
    tx_ = {};  // the last sender: the loop drains the queue and ends
    if (thread_.joinable()) thread_.join();
}

void EventWriter::mark_done() {
    {
        std::lock_guard lk(mu_);
        ++done_;
    }
    cv_.notify_all();
}

boost::asio::awaitable<void> EventWriter::submit(KernelEvent event) {
    {
        std::lock_guard lk(mu_);
        ++submitted_;
    }
    bool queued = false;
    try {
        queued = co_await tx_.send(std::move(event));
    } catch (const std::exception&) {
        queued = false;  // cancelled while waiting for room
    }
    if (!queued) mark_done();
}

void EventWriter::flush() {
    std::unique_lock lk(mu_);
    const std::uint64_t target = submitted_;
    cv_.wait(lk, [&] { return done_ >= target; });
}

}  // namespace corvane
