#pragma once
// The running summary of one turn, folded from its events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/event.hpp"
#include "corvane/kernel/running_turn.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

// How a turn ended, as its callers report it.
enum class TurnStatus {
    Success,
    Error,
    BudgetExhausted,
    RateLimited,
    Timeout,
    Interrupted,
    Cancelled,
};

// The word a status is reported with: "success", "error", "budget_exhausted",
// "rate_limited", "timeout", "interrupted" or "cancelled".
std::string_view status_text(TurnStatus status);

struct TurnOutcome {
    std::string text;
    TurnStatus status = TurnStatus::Success;
    // Why the turn was stopped before its end, or why its records were not
    // kept; nothing for a turn that ran to its end.
    std::optional<TurnReason> end;
    std::optional<std::string> error;
    // The turn's answer failed, as its error event told (the model's call
    // after its retries, an answer the provider cut or filtered, the round
    // limit): what came of it, if anything, is not the whole answer.
    bool answer_failed = false;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint64_t cost_micros = 0;
    std::optional<Json> output;
    // Why the turn's events and messages could not be stored (they stay
    // queued for the store, which goes on trying): a turn with this is not
    // reported as done, and its status is an error.
    std::optional<std::string> not_stored;

    // Bookkeeping of the fold: where the current round's answer text starts and
    // which inference attempt produced it, so that text of a failed attempt is
    // replaced by its retry instead of being joined with it.
    std::size_t round_text_start = 0;
    std::uint32_t text_attempt = 0;
};

namespace turn {

// Folds one event into the outcome. Only a success is ever replaced as a status.
void apply_turn_event(const KernelEvent& event, TurnOutcome& outcome);

}  // namespace turn
}  // namespace corvane
