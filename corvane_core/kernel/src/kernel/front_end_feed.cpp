#include "front_end_feed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "corvane/kernel/log_target.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/exception_text.hpp"

namespace corvane::turn {
namespace {

bool is_notice(const TurnEvent& event) { return std::holds_alternative<turn_event::ToolProgress>(event); }

// The text an event carries, which is what may be large.
std::size_t text_bytes(const TurnEvent& event) {
    if (const auto* piece = std::get_if<turn_event::Piece>(&event)) return piece->text.size();
    if (const auto* result = std::get_if<turn_event::ToolResult>(&event)) return result->content.size();
    return 0;
}

}  // namespace

FrontEndFeed::FrontEndFeed(std::shared_ptr<TurnSink> sink, Pid pid, boost::asio::any_io_executor ex)
    : sink_(std::move(sink)), pid_(pid), ex_(std::move(ex)), room_(ex_) {}

bool FrontEndFeed::try_put(TurnEvent& event) {
    if (!sink_ || closed_) return true;  // nobody to show it to
    const bool notice = is_notice(event);
    if (unfinished_ == 0) {
        try {
            if (sink_->try_take(event) || notice) return true;
        } catch (const std::exception& e) {
            failed(e);
            return true;
        }
    }
    const std::size_t bytes = text_bytes(event);
    if (!fits(bytes)) return notice;
    if (!started_) start();
    if (!queue_.try_send(std::move(event))) return notice;
    ++unfinished_;
    waiting_bytes_ += bytes;
    return true;
}

boost::asio::awaitable<void> FrontEndFeed::put(TurnEvent event) {
    if (!sink_ || closed_) co_return;
    if (!started_) start();
    const std::size_t bytes = text_bytes(event);
    // Room for its text first: until then the front end takes what waits.
    while (!fits(bytes) && !closed_ && !ended_) {
        room_.expires_at(boost::asio::steady_timer::time_point::max());
        const auto [ec] = co_await room_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)ec;
        // The turn was stopped while it waited: its next wait ends it.
        if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none)
            co_return;
    }
    if (closed_ || ended_) co_return;
    // Counted from now: whatever comes meanwhile goes after it.
    ++unfinished_;
    waiting_bytes_ += bytes;
    bool queued = false;
    try {
        // False once the front end is gone: the event is not shown.
        queued = co_await queue_.send(std::move(event));
    } catch (const std::exception&) {
        // The turn was stopped while it waited: its next wait ends it.
    }
    if (!queued) taken(bytes);
}

void FrontEndFeed::taken(std::size_t bytes) {
    --unfinished_;
    waiting_bytes_ -= bytes;
    room_.cancel();
}

void FrontEndFeed::close() {
    closed_ = true;
    queue_ = {};
    room_.cancel();
}

boost::asio::awaitable<void> FrontEndFeed::fed() {
    if (!feeding()) co_return;
    (void)co_await ended_signal_.recv();
}

void FrontEndFeed::stop() {
    stopped_ = true;
    close();
    pending_.close();
    stop_signal_.emit(boost::asio::cancellation_type::terminal);
}

void FrontEndFeed::start() {
    started_ = true;
    auto [queue, pending] = async::make_channel<TurnEvent>(kFrontEndQueue);
    queue_ = std::move(queue);
    pending_ = std::move(pending);
    auto [running, ended] = async::make_channel<bool>(1);
    ended_signal_ = std::move(ended);
    boost::asio::co_spawn(ex_, feed(std::move(running)),
                          boost::asio::bind_cancellation_slot(stop_signal_.slot(), boost::asio::detached));
}

boost::asio::awaitable<void> FrontEndFeed::feed(async::ChannelSender<bool> running) {
    // Held until the end; `running` goes with this frame, which wakes fed().
    auto self = shared_from_this();
    try {
        while (auto next = co_await pending_.recv()) {
            if (stopped_) break;
            const std::size_t bytes = text_bytes(*next);
            // A notice is shown when the front end has room for it at once.
            if (sink_ && is_notice(*next)) {
                (void)sink_->try_take(*next);
            } else if (sink_) {
                co_await sink_->take(std::move(*next));
            }
            taken(bytes);
        }
    } catch (const std::exception& e) {
        if (!stopped_ && !util::is_abandoned(e)) failed(e);
    }
    ended_ = true;
    // Whatever still waits for room is let go.
    pending_.close();
    room_.cancel();
}

void FrontEndFeed::failed(const std::exception& e) {
    // A front end that fails stops receiving; the outcome is still collected.
    log::warn(kKernelLogTarget, "turn sink failed", {{"pid", pid_.short_str()}, {"error", e.what()}});
    sink_.reset();
    pending_.close();
}

}  // namespace corvane::turn
