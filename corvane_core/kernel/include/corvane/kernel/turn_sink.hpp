#pragma once
// The receiver of a running turn's events, as a front end implements it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "corvane/util/json.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/streamed_text.hpp"

namespace corvane {

// What a front end is shown of a turn, one record per kind.
namespace turn_event {
// The usage of one model call as a front-end sees it.
struct Usage {
    double cost = 0.0;  // currency units
    std::uint32_t tokens = 0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint32_t spent_total = 0;
    bool estimated = false;  // the provider reported no usage: the counts are the server's estimate
};
// A streamed piece of the model's text, as the turn's token event holds it.
using Piece = corvane::StreamedText;
struct ToolCall {
    std::string name;
    std::string arguments;
};
// A running tool's notice: shown when there is room at once, else left out.
struct ToolProgress {
    std::string name;
    std::string message;
};
struct ToolResult {
    std::string name;
    std::string content;
    bool success = false;
    std::optional<Json> visual;
};
struct BudgetExhausted {
    BudgetLevel level = BudgetLevel::Session;
    std::uint32_t spent_total = 0;
    std::uint32_t max_total = 0;
};
struct RateLimited {};
struct Failure {
    std::string message;
};
}  // namespace turn_event

using TurnEvent = std::variant<turn_event::Piece, turn_event::ToolCall, turn_event::ToolProgress,
                               turn_event::ToolResult, turn_event::Usage, turn_event::BudgetExhausted,
                               turn_event::RateLimited, turn_event::Failure>;

namespace turn {
// How many events may wait for a turn's front end before the turn waits for it.
inline constexpr std::size_t kFrontEndQueue = 16;
}  // namespace turn

// A receiver of a running turn's events (web chat, Telegram, VK). The turn
// hands them over in order, one at a time, from a queue of its own: the turn
// waits only while that queue is full, and everything the front end does
// with an event (rendering it, writing it, sending it) runs in `take`, not in
// the turn. A stop of the turn abandons a `take` that waits.
class TurnSink {
public:
    virtual ~TurnSink() = default;
    // Shows one event, waiting while the front end has no room for it.
    virtual boost::asio::awaitable<void> take(TurnEvent event) = 0;
    // Shows the event when that takes no wait, called with nothing queued
    // before it: true when it was taken (the event may have been moved
    // from), false when it goes through `take` instead. A progress notice
    // not taken here is left out. The default takes nothing.
    virtual bool try_take(TurnEvent&) { return false; }
};

}  // namespace corvane
