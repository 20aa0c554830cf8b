#pragma once
// What a running turn has for its front end and the front end has not taken
// yet: a short queue, in order, and the feeder that hands it over while the
// turn goes on. The turn waits only while the queue is full: kFrontEndQueue
// events, or kFrontEndQueueBytes of text.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>

#include "corvane/async/mpsc.hpp"
#include "corvane/kernel/turn_sink.hpp"
#include "corvane/values/pid.hpp"

namespace corvane::turn {

// The text (of pieces and tool results) that may wait for a turn's front end
// before the turn waits for it; one event is let in whatever its size.
inline constexpr std::size_t kFrontEndQueueBytes = 64 * 1024;

// Used on one serial executor, the one it is made with.
class FrontEndFeed : public std::enable_shared_from_this<FrontEndFeed> {
public:
    FrontEndFeed(std::shared_ptr<TurnSink> sink, Pid pid, boost::asio::any_io_executor ex);

    // Shows the event at once when nothing waits before it and the front end
    // takes it so, else queues it when there is room (the feeder starts at
    // the first one): false when the caller must await `put` instead. A
    // progress notice that finds no room is left out (true).
    bool try_put(TurnEvent& event);
    // Queues the event, waiting for room; dropped when the front end is gone.
    boost::asio::awaitable<void> put(TurnEvent event);

    // No more events. The feeder ends once it has handed over the queued ones.
    void close();
    // Waits until the feeder has ended (at once when none ran); a
    // cancellation abandons the wait, not the feeder.
    boost::asio::awaitable<void> fed();
    // Abandons what is queued and the front end's wait for room.
    void stop();
    // A feeder runs.
    bool feeding() const { return started_ && !ended_; }

private:
    void start();
    boost::asio::awaitable<void> feed(async::ChannelSender<bool> running);
    void failed(const std::exception& e);
    // Whether `bytes` more of text find room behind what waits.
    bool fits(std::size_t bytes) const { return unfinished_ == 0 || waiting_bytes_ + bytes <= kFrontEndQueueBytes; }
    // The front end took an event of `bytes` of text.
    void taken(std::size_t bytes);

    std::shared_ptr<TurnSink> sink_;
    const Pid pid_;
    const boost::asio::any_io_executor ex_;
    async::ChannelSender<TurnEvent> queue_;
    async::ChannelReceiver<TurnEvent> pending_;
    // Receives nothing: it ends when the feeder does.
    async::ChannelReceiver<bool> ended_signal_;
    boost::asio::cancellation_signal stop_signal_;
    bool started_ = false;
    bool closed_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    // Events queued (or waiting for room) that the front end has not
    // finished with: while there are any, a new one goes after them.
    std::size_t unfinished_ = 0;
    // Their text.
    std::size_t waiting_bytes_ = 0;
    // Cancelled whenever the front end takes an event (or the feed stops):
    // a `put` that waits for room for its text waits on it.
    boost::asio::steady_timer room_;
};

}  // namespace corvane::turn
