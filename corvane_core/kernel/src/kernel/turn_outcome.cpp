#include "corvane/kernel/turn_outcome.hpp"

namespace corvane::turn {

void apply_turn_event(const KernelEvent& event, TurnOutcome& out) {
    auto set_status = [&](const char* s) {
        if (out.status == "success") out.status = s;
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
        set_status("error");
        out.error = e->message;
    } else if (event.is<events::BudgetExhausted>()) {
        set_status("budget_exhausted");
    } else if (event.is<events::RateLimited>()) {
        set_status("rate_limited");
    } else if (auto* e = event.as<events::Cost>()) {
        out.cost_micros = e->monetary_micros;
    }
}

}  // namespace corvane::turn
