#pragma once
// Turn drivers: run one turn of a process while reading its events, either
// forwarding them to a front-end's TurnSink or only collecting the outcome.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvane/kernel/budget.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_outcome.hpp"
#include "corvane/kernel/turn_sink.hpp"

namespace corvane {

// Held by the streamed response of a chat turn: when the response is released
// before the turn has finished (the client went away), the turn is cancelled.
class StreamCancelGuard {
public:
    StreamCancelGuard(std::shared_ptr<Kernel> kernel, std::shared_ptr<std::atomic<bool>> finished, Pid pid)
        : kernel_(std::move(kernel)), finished_(std::move(finished)), pid_(pid) {}
    StreamCancelGuard(const StreamCancelGuard&) = delete;
    StreamCancelGuard& operator=(const StreamCancelGuard&) = delete;
    ~StreamCancelGuard() {
        if (kernel_ && finished_ && !finished_->load()) kernel_->cancel_turn(pid_);
    }

private:
    std::shared_ptr<Kernel> kernel_;
    std::shared_ptr<std::atomic<bool>> finished_;
    Pid pid_;
};

// Lets a caller abandon a collected turn (its own client went away): the turn
// is cancelled where it waits, the model call in progress is dropped and the
// context rolled back, as at a deadline. Safe from any thread, before the
// turn starts, while it runs and after it has ended.
class TurnStop {
public:
    void request();
    bool requested() const;

    // For the driver: `stop` runs on the first request, at once when one
    // came already. Dropped by detach().
    void attach(std::function<void()> stop);
    void detach();

private:
    mutable std::mutex mu_;
    bool requested_ = false;
    std::function<void()> stop_;
};

namespace turn {

// The price in currency units of one model call's tokens.
double usage_cost(const Pricing& pricing, std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached);

// Runs one turn and forwards its events to `sink`; `quiet` suppresses progress
// and usage reports. Never fails: failures are in the outcome.
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, Pid pid,
                                                   std::shared_ptr<TurnSink> sink, bool quiet);

// Runs one turn and collects its outcome. With a time limit (seconds, 0 = none)
// a turn still running when it strikes is cancelled and rolled back, and the
// outcome says "timeout". A request on `stop` abandons the turn the same way.
boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, Pid pid,
                                                    std::optional<std::uint64_t> timeout_secs,
                                                    std::shared_ptr<TurnStop> stop = nullptr);

}  // namespace turn
}  // namespace corvane
