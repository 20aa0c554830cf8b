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
#include "corvane/kernel/running_turn.hpp"
#include "corvane/kernel/turn_outcome.hpp"
#include "corvane/kernel/turn_sink.hpp"

namespace corvane {

// Held by the streamed response of a chat turn: when the response is released
// before the turn has ended (the client went away), the turn is stopped.
class StreamCancelGuard {
public:
    explicit StreamCancelGuard(std::weak_ptr<Turn> turn) : turn_(std::move(turn)) {}
    StreamCancelGuard(const StreamCancelGuard&) = delete;
    StreamCancelGuard& operator=(const StreamCancelGuard&) = delete;
    ~StreamCancelGuard() {
        if (auto turn = turn_.lock()) turn->stop(TurnReason::ClientGone);
    }

private:
    std::weak_ptr<Turn> turn_;
};

// Lets a caller abandon a collected turn (its own client went away): the turn
// is cancelled where it waits, the model call in progress is dropped and the
// context rolled back, as at a deadline. Safe from any thread, before the
// turn starts, while it runs and after it has ended.
class TurnStop {
public:
    void request(TurnReason why = TurnReason::Cancelled);
    bool requested() const;

    // For the driver: `stop` runs on the first request, at once when one
    // came already. Dropped by detach().
    void attach(std::function<void(TurnReason)> stop);
    void detach();

private:
    mutable std::mutex mu_;
    std::optional<TurnReason> requested_;
    std::function<void(TurnReason)> stop_;
};

namespace turn {

// The price in currency units of one model call's tokens.
double usage_cost(const Pricing& pricing, std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached);

// Runs one turn and forwards its events to `sink`; `quiet` suppresses progress
// and usage reports. Never fails: failures are in the outcome.
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, Pid pid,
                                                   std::shared_ptr<TurnSink> sink, bool quiet);
// The same for a turn its caller opened (and may stop) before it runs.
boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, std::shared_ptr<Turn> turn,
                                                   std::shared_ptr<TurnSink> sink, bool quiet);

// Runs one turn and collects its outcome. With a time limit (seconds, 0 = none)
// a turn still running when it strikes is cancelled and rolled back, and the
// outcome says "timeout". A request on `stop` abandons the turn the same way.
boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, Pid pid,
                                                    std::optional<std::uint64_t> timeout_secs,
                                                    std::shared_ptr<TurnStop> stop = nullptr);

}  // namespace turn
}  // namespace corvane
