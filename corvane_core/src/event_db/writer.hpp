#pragma once
// The event database's writer: a thread of its own that records queued
// events in order, so that emitting tasks never wait on disk. Events that
// are already queued when the writer comes round are handed over together,
// so that one commit can cover several of them.
#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>
#include <thread>

#include "corvane/async/mpsc.hpp"
#include "corvane/kernel/event.hpp"

namespace corvane {

class EventWriter {
public:
    // Records a batch of events, in order.
    using Record = std::function<void(std::span<const KernelEvent>)>;
    static constexpr std::size_t kMaxBatch = 256;

    EventWriter(Record record, std::size_t capacity);
    // Records everything still queued, then stops the thread.
    ~EventWriter();
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // Queues the event; suspends (without blocking the thread) only while the
    // queue is full.
    boost::asio::awaitable<void> submit(KernelEvent event);
    // Returns once every event submitted before the call has been recorded.
    void flush();

private:
    void mark_done(std::uint64_t n);

    Record record_;
    async::ChannelSender<KernelEvent> tx_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;
};

}  // namespace corvane
