#pragma once
// The receiver of a running turn's events, as a front end implements it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/kernel/budget.hpp"
#include "corvane/util/json.hpp"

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

}  // namespace corvane
