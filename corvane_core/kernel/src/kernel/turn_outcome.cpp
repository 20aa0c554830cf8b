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

namespace turn {

void apply_turn_event(const KernelEvent& event, TurnOutcome& out) {
    auto set_status = [&](TurnStatus s) {
        if (out.status == TurnStatus::Success) out.status = s;
    };
    if (event.is<events::TurnStart>()) {
        out.round_text_start = out.text.size();
        out.text_attempt = 0;
    } else if (auto* e = event.as<events::Token>()) {
        if (!e->final_answer) return;
        if (e->attempt != 0 && e->attempt != out.text_attempt) {
            // A retried attempt starts over: drop what the failed one streamed.
            if (out.text_attempt != 0) out.text.resize(out.round_text_start);
            out.text_attempt = e->attempt;
        }
        out.text += e->token;
    } else if (auto* e = event.as<events::TurnEnd>()) {
        if (out.text_attempt != 0 && e->attempt > out.text_attempt) out.text.resize(out.round_text_start);
        out.text_attempt = 0;
        // Unsigned 32-bit sums wrap on overflow.
        out.prompt_tokens += e->stats.prompt_tokens;
        out.completion_tokens += e->stats.completion_tokens;
        out.cached_tokens += e->stats.cached_tokens;
    } else if (auto* e = event.as<events::Error>()) {
        set_status(TurnStatus::Error);
        out.error = e->message;
        out.answer_failed = true;
    } else if (event.is<events::BudgetExhausted>()) {
        set_status(TurnStatus::BudgetExhausted);
    } else if (event.is<events::RateLimited>()) {
        set_status(TurnStatus::RateLimited);
    } else if (auto* e = event.as<events::Cost>()) {
        out.cost_micros = e->monetary_micros;
    }
}

}  // namespace turn
}  // namespace corvane
