/*
 * Plays a benchmark run in the background, one turn after another, and records the results. For
 * each turn it sends the user message into the scenario's session, waits for the outcome, checks
 * the assertions, then writes the record to the store and after that to the live entry shared with
 * readers. Running totals live outside the playing coroutine, so they survive an exception thrown
 * in it. At the end the run is marked done, in the store first and then in the live entry.
 * Failures of the store are logged and do not stop the run.
 */
#include <chrono>
#include <exception>

#include "bench/log_target.hpp"
#include "brenlow/bench/runs.hpp"
#include "brenlow/bench/scenarios.hpp"
#include "brenlow/bench/services.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::bench {

namespace log = corvane::log;
using boost::asio::awaitable;

namespace {

// A longer answer is cut to this length and gets "..." appended by preview, so only the start of
// it is kept in the record.
constexpr std::size_t kPreviewChars = 300;

// Sums over the whole run. They are copied into the live record after each turn rather than added
// to it, so that record always holds absolute values.
struct Totals {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    double cost_usd = 0.0;
};

// Lets a refused session or message pass through the same path as a played turn: it counts as
// failed and its text ends up in the record's error.
corvane::TurnOutcome failed_outcome(std::string error) {
    corvane::TurnOutcome outcome;
    outcome.ended = corvane::TurnVerdict::error(std::move(error));
    return outcome;
}

// Session, message and turn of one scenario turn; the kernel's refusals
// become the outcome. `held` keeps the processes of the run's sessions in
// the kernel's table until the run is over.
awaitable<corvane::TurnOutcome> play_turn(const Services& services,
                                          const std::string& session_id, const std::string& template_name,
                                          const std::string& user, std::uint64_t timeout_secs,
                                          std::vector<corvane::ProcessHold>& held) {
    auto created =
        co_await services.conversations->create_session(session_id, template_name, std::nullopt, std::nullopt);
    if (!created) co_return failed_outcome("session: " + created.error().to_string());
    const corvane::Pid pid = created->first;
    // Only the last hold is compared, so consecutive turns that resolve to the same pid share one
    // hold, and a new pid adds another.
    if (held.empty() || held.back().pid() != pid) held.push_back(services.processes->hold(pid));
    auto sent = co_await services.conversations->send_message(pid, corvane::Message::user(user));
    if (!sent) co_return failed_outcome("inject: " + sent.error().to_string());
    // A timeout of 0 means that no limit is handed to the runner.
    std::optional<std::uint64_t> limit;
    if (timeout_secs > 0) limit = timeout_secs;
    co_return co_await services.runner->run_and_collect(pid, limit);
}

// Takes references, which works because run_bench awaits it and keeps the referenced objects in
// its own frame until it returns.
awaitable<void> play_run(const std::vector<Scenario>& scenarios, const std::string& template_name,
                         const Services& services, const LiveBenchRunPtr& entry,
                         const std::shared_ptr<BenchStore>& store, std::uint64_t timeout_secs,
                         const std::string& run_id, Totals& totals) {
    std::vector<corvane::ProcessHold> held;
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
        const auto& scenario = scenarios[s];
        // The id depends on the run and the scenario's index but not on the turn, so the turns of
        // one scenario share a session while scenarios stay apart. The third scenario of run R
        // uses "bench-R-2".
        const std::string session_id = "bench-" + run_id + "-" + std::to_string(s);
        for (std::size_t t = 0; t < scenario.turns.size(); ++t) {
            const auto& turn = scenario.turns[t];
            // The measured time covers session creation and message delivery as well as the turn
            // itself, but not the assertion check or the store.
            const auto started = std::chrono::steady_clock::now();
            corvane::TurnOutcome outcome =
                co_await play_turn(services, session_id, template_name, turn.user, timeout_secs, held);
            const auto elapsed = std::chrono::steady_clock::now() - started;

            BenchTurnRecord record;
            // Assertions are checked only on a successful outcome. Otherwise the failures list
            // stays empty, and the turn fails through its status.
            if (outcome.ended.status() == corvane::TurnStatus::Success) record.failures = check_assertions(turn.assert_, outcome.text);
            record.passed = outcome.ended.status() == corvane::TurnStatus::Success && record.failures.empty() && !outcome.ended.error();
            if (record.passed)
                ++totals.passed;
            else
                ++totals.failed;
            totals.prompt_tokens += outcome.prompt_tokens;
            totals.completion_tokens += outcome.completion_tokens;
            totals.cached_tokens += outcome.cached_tokens;
            // Costs arrive in millionths: 2500 becomes 0.0025.
            totals.cost_usd += static_cast<double>(outcome.cost_micros) / 1'000'000.0;

            record.scenario = scenario.name;
            // Turns are numbered from 1, so the first of three is recorded as 1 of 3.
            record.turn = static_cast<std::uint32_t>(t + 1);
            record.total_turns = static_cast<std::uint32_t>(scenario.turns.size());
            record.user_query = turn.user;
            record.elapsed_ms =
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
            record.prompt_tokens = outcome.prompt_tokens;
            record.completion_tokens = outcome.completion_tokens;
            record.cached_tokens = outcome.cached_tokens;
            record.cost_usd = static_cast<double>(outcome.cost_micros) / 1'000'000.0;
            record.answer_preview = preview(outcome.text, kPreviewChars);
            record.error = outcome.ended.take_error();

            if (store) {
                // Copies the record, since the original is moved into the live entry afterwards.
                auto insert = [store, run_id, record] { return store->insert_turn(run_id, record); };
                auto stored = co_await corvane::platform::run_blocking(std::move(insert));
                if (!stored)
                    log::warn(kTarget, "failed to persist bench turn", {{"run_id", run_id}, {"error", stored.error()}});
            }
            // Taken after the store call, so readers are not held up by it. The turn and the
            // totals change under one lock, so a reader never sees a turn that the counts leave
            // out.
            auto live = co_await entry->write();
            live->turns.push_back(std::move(record));
            live->run.prompt_tokens = totals.prompt_tokens;
            live->run.completion_tokens = totals.completion_tokens;
            live->run.cached_tokens = totals.cached_tokens;
            live->run.cost_usd = totals.cost_usd;
            live->run.passed = totals.passed;
            live->run.failed = totals.failed;
        }
    }
}

}  // namespace

// The parameters are taken by value because the caller spawns this detached and does not wait;
// references could dangle after the first suspension.
awaitable<void> run_bench(std::vector<Scenario> scenarios, std::string template_name,
                          std::shared_ptr<const Services> services, LiveBenchRunPtr entry,
                          std::shared_ptr<BenchStore> store, std::uint64_t timeout_secs) {
    std::string run_id;
    {
        auto live = co_await entry->read();
        run_id = live->run.id;
    }
    Totals totals;
    // Carries the message out of the handlers, since co_await is not allowed inside a catch block
    // and the steps below need it.
    std::optional<std::string> escaped;
    try {
        co_await play_run(scenarios, template_name, *services, entry, store, timeout_secs, run_id, totals);
    } catch (const std::exception& e) {
        escaped = e.what();
    } catch (...) {
        escaped = "unknown exception";
    }
    if (escaped) log::error(kTarget, "benchmark run failed", {{"run_id", run_id}, {"error", *escaped}});

    // A copy taken after playing has ended, so it holds the totals of the turns recorded so far,
    // even after an exception. The lock is not kept during the store call.
    BenchRunRecord final_record;
    {
        auto live = co_await entry->read();
        final_record = live->run;
    }
    // Also set when an exception ended the run early; then the error field tells the difference.
    final_record.status = "done";
    final_record.finished_at = corvane::util::format_rfc3339_offset(corvane::platform::utc_now());
    final_record.error = escaped;
    if (store) {
        auto finish = [store, final_record] { return store->finish_run(final_record); };
        auto finished = co_await corvane::platform::run_blocking(std::move(finish));
        if (!finished)
            log::warn(kTarget, "failed to finalize bench run", {{"run_id", run_id}, {"error", finished.error()}});
    }
    // Updated after the store, so a reader who sees "done" here knows that the stored row has been
    // updated or that the attempt has failed.
    auto live = co_await entry->write();
    live->run = final_record;
    log::info(kTarget, "benchmark run finished",
              {{"run_id", run_id}, {"template", template_name}, {"passed", totals.passed}, {"failed", totals.failed}});
}

// The store may be null: runs then exist only as live entries, and the handlers and the task skip
// persistence.
BenchStatePtr make_bench_state(std::shared_ptr<BenchStore> store) {
    auto state = std::make_shared<BenchState>();
    state->store = std::move(store);
    return state;
}

}  // namespace brenlow::bench
