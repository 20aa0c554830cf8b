#pragma once
// The running summary of one turn, folded from its events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/boxed_value.hpp"
#include "corvane/kernel/running_turn.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/event.hpp"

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

// How a turn ended, as one value: the status it is reported with, why it
// stopped before its end (or that its records were not stored), the error
// text that says why, and whether its answer failed. It is folded as the turn
// goes: the first end that is not a success sets the status; the error text
// is the latest one.
class TurnVerdict {
public:
    // ---- as the turn goes ----
    // Its answer failed, as its error event says (the model's call after its
    // retries, an answer the provider cut or filtered, the round limit).
    void failed(std::string message);
    // A budget or rate limit refused it (BudgetExhausted, RateLimited).
    void refused(TurnStatus why);
    // It was stopped from outside: a timeout, the stopping server, its caller.
    // Nothing changes for a turn whose records were not stored.
    void stopped(TurnReason why);
    // Its events and messages could not be stored (they stay queued for the
    // store, which goes on trying): it is not reported as done.
    void not_stored(std::string why);
    // A turn that could not run at all.
    static TurnVerdict error(std::string message);

    // ---- what it came to ----
    TurnStatus status() const { return status_; }
    // Why it stopped before its end, or NotStored; nothing for a turn that
    // ran to its end.
    std::optional<TurnReason> reason() const { return reason_; }
    const std::optional<std::string>& error() const { return error_; }
    // The error text, handed over.
    std::optional<std::string> take_error() { return std::move(error_); }
    bool stored() const { return reason_ != TurnReason::NotStored; }
    bool answer_failed() const { return answer_failed_; }
    // What the client of a streamed answer is told instead of its end when
    // it did not get the whole answer, kept (none: it did). `shown` words a
    // failed answer's error for the client.
    template <class Shown>
    std::optional<std::string> client_failure(Shown&& shown) const {
        if (!stored()) return "the turn's records could not be stored: " + not_stored_;
        if (reason_) return std::string(stopped_text(*reason_));
        if (answer_failed_ && error_) return std::string(shown(*error_));
        return std::nullopt;
    }

private:
    void set_status(TurnStatus s) {
        if (status_ == TurnStatus::Success) status_ = s;
    }

    TurnStatus status_ = TurnStatus::Success;
    std::optional<TurnReason> reason_;
    std::optional<std::string> error_;
    std::string not_stored_;  // why, when reason_ is NotStored
    bool answer_failed_ = false;
};

struct TurnOutcome {
    std::string text;
    TurnVerdict ended;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint64_t cost_micros = 0;
    config::Boxed<Json> output;  // the job_done arguments, if the turn gave them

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
