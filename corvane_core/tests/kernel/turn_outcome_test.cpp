/*
 * Checks the two places where a turn's result takes shape. The first test folds lists of kernel
 * events into a TurnOutcome through turn::apply_turn_event and compares text, status, error, token
 * counts and cost. The second drives a TurnVerdict, the kind of value the outcome holds in its
 * ended member, straight through its calls. In both the order of the steps is what matters,
 * because a later step may replace some parts of the result and must leave others as they were.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/turn_outcome.hpp"

using namespace corvane;

namespace {

const Pid kPid = Pid::new_random();
// The flag decides whether the text joins the answer: in the table below "skip" carries false and
// is missing from "HelloWorld".
KernelEvent token(std::string t, bool final_answer) { return events::Token{{std::move(t), final_answer}, kPid, {}, {}, {}}; }
KernelEvent error(std::string m) { return events::Error{kPid, {}, {}, std::move(m), {}}; }
// The total is p + c in 32-bit unsigned arithmetic, so it wraps for the largest values instead of
// failing.
KernelEvent turn_end(std::uint32_t p, std::uint32_t c, std::uint32_t k) {
    return events::TurnEnd{kPid, {}, {}, {p, c, p + c, k, 5}, {}};
}
KernelEvent cost(std::uint64_t m) { return events::Cost{kPid, {}, {}, m, {}}; }
KernelEvent exhausted() { return events::BudgetExhausted{kPid, {}, {}, BudgetLevel::Group, 1, 1, {}}; }
KernelEvent limited() { return events::RateLimited{kPid, {}, {}, 100, 0.0, 10, {}}; }

// Starts from a default outcome, so an empty list shows the defaults: success, no error, and zero
// everywhere.
TurnOutcome fold(std::vector<KernelEvent> evs) {
    TurnOutcome o;
    for (const auto& e : evs) turn::apply_turn_event(e, o);
    return o;
}

}  // namespace

// Status and error text follow different rules. The first status that is not success stays, so a
// rate limit survives both a later exhausted budget and an error, while the error text is that of
// the last error event: "e1" then "e2" gives "e2".
TEST(TurnOutcome, Fold) {
    struct Case {
        const char* name;
        std::vector<KernelEvent> events;
        std::string text, status;
        std::optional<std::string> error;
        // Token counts add up over the rounds and wrap at 32 bits: 4294967295 + 3 leaves a prompt
        // count of 2, with completion 2 + 4 = 6 and cached 1 + 5 = 6.
        std::uint32_t prompt, completion, cached;
        // Cost is replaced, not added: events of 5 and then 3 leave 3.
        std::uint64_t cost;
    } cases[] = {
        {"nothing", {}, "", "success", std::nullopt, 0, 0, 0, 0},
        {"tokens", {token("Hello", true), token("skip", false), token("World", true)}, "HelloWorld", "success", {}, 0, 0, 0, 0},
        {"budget then error", {exhausted(), error("e1")}, "", "budget_exhausted", "e1", 0, 0, 0, 0},
        {"two errors", {error("e1"), error("e2")}, "", "error", "e2", 0, 0, 0, 0},
        {"rate limited stays", {limited(), exhausted(), error("x")}, "", "rate_limited", "x", 0, 0, 0, 0},
        {"costs replace", {cost(5), cost(3)}, "", "success", {}, 0, 0, 0, 3},
        {"turn ends add and wrap", {turn_end(4294967295u, 2, 1), turn_end(3, 4, 5)}, "", "success", {}, 2, 6, 6, 0},
        {"other kinds ignored",
         {KernelEvent(events::TurnStart{kPid, {}, {}, 0, {}}), KernelEvent(events::StateChange{kPid, {}, {}, "a", "b", {}}),
          KernelEvent(events::BudgetConsumed{kPid, {}, {}, 1, 1, 1, 1, 1, {}, {}}),
          KernelEvent(events::SessionClosed{kPid, "s", {}, "t", {}, {}})},
         "", "success", {}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto o = fold(c.events);
        EXPECT_EQ(o.text, c.text) << c.name;
        EXPECT_EQ(status_text(o.ended.status()), c.status) << c.name;
        EXPECT_EQ(o.ended.error(), c.error) << c.name;
        EXPECT_EQ(o.prompt_tokens, c.prompt) << c.name;
        EXPECT_EQ(o.completion_tokens, c.completion) << c.name;
        EXPECT_EQ(o.cached_tokens, c.cached) << c.name;
        EXPECT_EQ(o.cost_micros, c.cost) << c.name;
        // None of these events fills the output, so it has to stay empty in each case.
        EXPECT_FALSE(o.output) << c.name;
    }
}

// Shows which parts of a verdict the first step fixes and which a later one may still change.
// After a failure, a stop leaves the status "error" and the text "boom" but supplies the reason.
// After a storage failure, a stop changes nothing at all.
TEST(TurnVerdict, OneValueForHowATurnEnded) {
    enum class Step { Fail, Budget, Stop, StopTimeout, StopInterrupted, NotStored };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string status;
        std::optional<std::string> error;
        std::optional<TurnReason> reason;
        // The two flags are independent: an answer can fail and still be stored, or succeed and
        // then not be stored. Both cases end in "error", and the flags tell them apart.
        bool stored, answer_failed;
        std::optional<std::string> told;  // what a streaming client is told instead of its end
    } cases[] = {
        {"answered", {}, "success", {}, {}, true, false, {}},
        {"failed", {Step::Fail}, "error", "boom", {}, true, true, "shown: boom"},
        {"refused", {Step::Budget}, "budget_exhausted", {}, {}, true, false, {}},
        {"stopped", {Step::Stop}, "cancelled", "superseded by the next message", TurnReason::Superseded, true, false,
         "superseded by the next message"},
        {"timed out", {Step::StopTimeout}, "timeout", {}, TurnReason::TimedOut, true, false, "the turn ran out of time"},
        {"interrupted", {Step::StopInterrupted}, "interrupted",
         "the server is shutting down; the turn was interrupted", TurnReason::Interrupted, true, false,
         "the server is shutting down; the turn was interrupted"},
        {"failed then stopped", {Step::Fail, Step::Stop}, "error", "boom", TurnReason::Superseded, true, true,
         "superseded by the next message"},
        {"not stored", {Step::NotStored}, "error", "the turn's records could not be stored: disk full",
         TurnReason::NotStored, false, false, "the turn's records could not be stored: disk full"},
        {"not stored, then a stop changes nothing", {Step::NotStored, Step::Stop}, "error",
         "the turn's records could not be stored: disk full", TurnReason::NotStored, false, false,
         "the turn's records could not be stored: disk full"},
        {"failed, not stored", {Step::Fail, Step::NotStored}, "error", "boom", TurnReason::NotStored, false, true,
         "the turn's records could not be stored: disk full"},
    };
    for (const auto& c : cases) {
        TurnVerdict e;
        for (Step s : c.steps) {
            switch (s) {
                case Step::Fail: e.failed("boom"); break;
                case Step::Budget: e.refused(TurnStatus::BudgetExhausted); break;
                // The three stops differ in their reason alone, which decides the status:
                // superseded gives "cancelled", timed out "timeout", interrupted "interrupted".
                case Step::Stop: e.stopped(TurnReason::Superseded); break;
                case Step::StopTimeout: e.stopped(TurnReason::TimedOut); break;
                case Step::StopInterrupted: e.stopped(TurnReason::Interrupted); break;
                case Step::NotStored: e.not_stored("disk full"); break;
            }
        }
        EXPECT_EQ(status_text(e.status()), c.status) << c.name;
        EXPECT_EQ(e.error(), c.error) << c.name;
        EXPECT_EQ(e.reason(), c.reason) << c.name;
        EXPECT_EQ(e.stored(), c.stored) << c.name;
        EXPECT_EQ(e.answer_failed(), c.answer_failed) << c.name;
        // The callback words only the answer's own failure, hence "shown: boom". Stops and storage
        // failures come in their own fixed words and take precedence: a turn that failed and was
        // then stopped tells the client about the stop, though error() is still "boom".
        EXPECT_EQ(e.client_failure([](const std::string& m) { return "shown: " + m; }), c.told) << c.name;
    }
}
