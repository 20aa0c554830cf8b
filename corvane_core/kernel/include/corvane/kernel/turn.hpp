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

namespace corvane {

// The usage of one model call as a front-end sees it.
struct TurnUsage {
    double cost = 0.0;  // currency units
    std::uint32_t tokens = 0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint32_t spent_total = 0;
};

// A receiver of a running turn's events (web chat, Telegram, VK).
class TurnSink {
public:
    virtual ~TurnSink() = default;
    virtual boost::asio::awaitable<void> on_token(std::string text, bool final_answer) = 0;
    virtual boost::asio::awaitable<void> on_tool_call(std::string name, std::string arguments) = 0;
    virtual boost::asio::awaitable<void> on_tool_result(std::string name, std::string content, bool success,
                                                        std::optional<Json> visual) = 0;
    virtual boost::asio::awaitable<void> on_usage(TurnUsage usage);
    virtual boost::asio::awaitable<void> on_budget_exhausted(BudgetLevel level, std::uint32_t spent_total,
                                                             std::uint32_t max_total) = 0;
    virtual boost::asio::awaitable<void> on_rate_limited() = 0;
    virtual boost::asio::awaitable<void> on_error(std::string message) = 0;
    // A streamed piece, taken at once when the sink can do so without
    // waiting: true when it was handled, false when the caller must await
    // on_token for it instead (the default).
    virtual bool try_token(const std::string& text, bool final_answer);
    // A tool's progress notice, shown only when the sink can do so without
    // waiting (the tool that reports it does not wait): false when there was
    // no room and it was left out. The default shows none.
    virtual bool try_tool_progress(const std::string& name, const std::string& message);
    // The turn has ended and every event has been delivered; its records are
    // made durable next, before the turn is reported. A front end may let
    // the next turn of the process queue up from here.
    virtual void on_turn_over() {}
};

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
