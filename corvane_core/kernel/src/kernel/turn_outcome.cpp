/*
 * Keeps the verdict on how a turn ended and folds the turn's events into its outcome. Error and
 * refusal events set the verdict through failed() and refused(); a stop or a storage failure can
 * come on top and replaces only some statuses. Events must be applied in order, since a retried
 * attempt cuts the text back to where the round began.
 */
#include "corvane/kernel/turn_outcome.hpp"

namespace corvane {

std::string_view status_text(TurnStatus status) {
    switch (status) {
        case TurnStatus::Success: return "success";
        case TurnStatus::Error: return "error";
        case TurnStatus::BudgetExhausted: return "budget_exhausted";
        case TurnStatus::RateLimited: return "rate_limited";
        case TurnStatus::Timeout: return "timeout";
        case TurnStatus::Interrupted: return "interrupted";
        case TurnStatus::Cancelled: return "cancelled";
    }
    return "error";
}

void TurnVerdict::failed(std::string message) {
    set_status(TurnStatus::Error);
    error_ = std::move(message);
    answer_failed_ = true;
}

void TurnVerdict::refused(TurnStatus why) { set_status(why); }

void TurnVerdict::stopped(TurnReason why) {
    if (!stored()) return;
    reason_ = why;
    // A turn that already failed or was refused keeps its status and error; only the reason
    // changes.
    if (status_ != TurnStatus::Success) return;
    if (why == TurnReason::TimedOut) {
        status_ = TurnStatus::Timeout;
        return;
    }
    status_ = why == TurnReason::Interrupted ? TurnStatus::Interrupted : TurnStatus::Cancelled;
    error_ = std::string(stopped_text(why));
}

void TurnVerdict::not_stored(std::string why) {
    reason_ = TurnReason::NotStored;
    // An apparent success or a timeout becomes an error; any other status keeps its own message,
    // and the storage failure is still held in not_stored_.
    if (status_ == TurnStatus::Success || status_ == TurnStatus::Timeout) {
        status_ = TurnStatus::Error;
        error_ = "the turn's records could not be stored: " + why;
    }
    not_stored_ = std::move(why);
}

// Unlike failed(), this leaves answer_failed_ at its default.
TurnVerdict TurnVerdict::error(std::string message) {
    TurnVerdict ended;
    ended.status_ = TurnStatus::Error;
    ended.error_ = std::move(message);
    return ended;
}

namespace turn {

void apply_turn_event(const KernelEvent& event, TurnOutcome& out) {
    if (event.is<events::TurnStart>()) {
        // If 10 bytes are held here and attempt 1 adds 5, the first token of attempt 2 cuts the
        // text back to 10.
        out.round_text_start = out.text.size();
        out.text_attempt = 0;
    } else if (auto* e = event.as<events::Token>()) {
        if (!e->final_answer) return;
        if (e->attempt != 0 && e->attempt != out.text_attempt) {
            // A retried attempt starts over: drop what the failed one streamed.
            if (out.text_attempt != 0) out.text.resize(out.round_text_start);
            out.text_attempt = e->attempt;
        }
        out.text += e->text;
    } else if (auto* e = event.as<events::TurnEnd>()) {
        // Text from attempt 1 with an end from attempt 2 means the last attempt streamed no
        // answer, so the stale text goes.
        if (out.text_attempt != 0 && e->attempt > out.text_attempt) out.text.resize(out.round_text_start);
        out.text_attempt = 0;
        // Unsigned 32-bit sums wrap on overflow.
        out.prompt_tokens += e->stats.prompt_tokens;
        out.completion_tokens += e->stats.completion_tokens;
        out.cached_tokens += e->stats.cached_tokens;
    } else if (auto* e = event.as<events::Error>()) {
        out.ended.failed(e->message);
    } else if (event.is<events::BudgetExhausted>()) {
        out.ended.refused(TurnStatus::BudgetExhausted);
    } else if (event.is<events::RateLimited>()) {
        out.ended.refused(TurnStatus::RateLimited);
    } else if (auto* e = event.as<events::Cost>()) {
        // Replaces the figure, while the token counts add up.
        out.cost_micros = e->monetary_micros;
    }
}

}  // namespace turn
}  // namespace corvane
