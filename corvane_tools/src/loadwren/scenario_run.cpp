/*
 * Plays a scenario turn by turn and judges each answer. run_scenario adds the user's text to a
 * growing message list, hands the whole list to run_turn under a time limit, and passes the answer
 * to check_answer; a passing answer joins the list as the assistant's message, so the next turn
 * has the full conversation. Failures and errors become text in the TurnResult, and the caller
 * gets one entry per turn played.
 */
#include "loadwren/scenario_run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <variant>

#include "corvane/api/request_bodies.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/values/pid.hpp"
#include "loadwren/text_checks.hpp"

namespace loadwren {

namespace asio = boost::asio;
using corvane::Json;
using Clock = std::chrono::steady_clock;

// A fresh UUID per call keeps scenarios of the same model in separate sessions.
std::string new_session_id(const std::string& model) {
    return "bench-" + model + "-" + corvane::Uuid::new_v4().hyphenated();
}

// Runs all checks without stopping at the first failure; an empty list means the answer passes.
// min_links and min_urls are compared with the same count, so 2 links under minimums of 2 and 3
// give just "URLs 2 < 3".
std::vector<std::string> check_answer(const std::string& answer, const Assertions& checks) {
    std::vector<std::string> failures;
    if (!checks.contains.empty()) {
        const std::string lower = corvane::util::unicode_lower(answer);
        for (const auto& entry : checks.contains)
            if (!contains_ignoring_case(lower, entry)) failures.push_back("missing: \"" + entry + "\"");
    }
    const std::uint64_t links = count_links(answer);
    if (links < checks.min_links)
        failures.push_back("links " + std::to_string(links) + " < " + std::to_string(checks.min_links));
    if (links < checks.min_urls)
        failures.push_back("URLs " + std::to_string(links) + " < " + std::to_string(checks.min_urls));
    if (checks.valid_urls) {
        auto bad = find_bad_urls(answer);
        if (!bad.empty()) failures.push_back("bad URLs: " + quoted_list(bad));
    }
    return failures;
}

namespace {

// Goes to stderr in one write, apart from the result blocks on stdout.
void progress_line(std::size_t i, std::size_t n, const std::string& user) {
    const std::string text = "\n\u25B6 [" + std::to_string(i) + "/" + std::to_string(n) + "] " + truncate_chars(user, 70) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Whether `seconds` from now can be told by the clock at all.
bool representable(std::uint64_t seconds) {
    // A steady_timer adds the limit to the current time; a limit beyond this room would overflow
    // the time point.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - Clock::now());
    return seconds <= static_cast<std::uint64_t>(room.count());
}

}  // namespace

asio::awaitable<std::vector<TurnResult>> run_scenario(std::string base_url, std::string model, Scenario scenario,
                                                      std::uint64_t turn_limit, TraceSink trace) {
    using namespace asio::experimental::awaitable_operators;
    std::vector<TurnResult> results;
    if (scenario.turns.empty()) co_return results;
    const std::string session_id = new_session_id(model);
    std::vector<Json> messages;
    const std::size_t n = scenario.turns.size();
    const bool limited = representable(turn_limit);
    // The 0 is never waited for: without a representable limit no timer is made.
    const auto limit = std::chrono::seconds(limited ? static_cast<std::chrono::seconds::rep>(turn_limit) : 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Turn& turn = scenario.turns[i];
        messages.push_back(corvane::config::to_json(corvane::api::ChatMessage{"user", turn.user}));
        const auto started = Clock::now();
        progress_line(i + 1, n, turn.user);

        corvane::Result<TurnAnswer, TurnError> outcome = corvane::Err{TurnError{}};
        // Only creates the coroutine; the call starts when awaited below, together with the timer
        // if there is one.
        auto call = run_turn(limited ? limit : std::chrono::seconds::max(), base_url, model, session_id, messages, trace);
        if (limited) {
            asio::steady_timer timer(co_await asio::this_coro::executor, limit);
            // Whichever finishes first cancels the other; index 0 is the call, 1 the timer.
            auto raced = co_await (std::move(call) || timer.async_wait(asio::use_awaitable));
            if (raced.index() == 0) outcome = std::move(std::get<0>(raced));
            else outcome = corvane::Err{TurnError{"timeout", true}};
        } else {
            outcome = co_await std::move(call);
        }

        TurnResult r;
        r.scenario = scenario.name;
        r.turn = i + 1;
        r.total_turns = n;
        r.user_query = turn.user;
        // Taken before the checks, so their time does not count.
        r.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        std::string answer;
        if (outcome) {
            TurnAnswer& out = *outcome;
            answer = std::move(out.response);
            r.prompt_tokens = out.prompt_tokens;
            r.completion_tokens = out.completion_tokens;
            r.cached_tokens = out.cached_tokens;
            r.tool_calls = out.tool_calls;
            r.rounds = out.rounds;
            r.response_len = answer.size();
            r.link_count = count_links(answer);
            r.url_count = r.link_count;
            r.failures = check_answer(answer, turn.assertions);
            r.response_preview = truncate_chars(answer, 200);
        } else {
            const TurnError& e = outcome.error();
            // A limit of 90 gives "timeout 90s" here and "error: timeout 90s" in the failures.
            r.error = e.timed_out ? "timeout " + std::to_string(turn_limit) + "s" : e.text;
            r.failures.push_back("error: " + *r.error);
        }
        r.passed = r.failures.empty() && !r.error;
        // Copied because r is moved away on the next line.
        const bool passed = r.passed;
        results.push_back(std::move(r));
        // The turns left get no entry, so there may be fewer results than total_turns.
        if (!passed) break;
        messages.push_back(corvane::config::to_json(corvane::api::ChatMessage{"assistant", std::move(answer)}));
    }
    co_return results;
}

}  // namespace loadwren
