/*
 * Formats and adds up the results of a run: the banner before it, a block of lines per finished
 * scenario, the summary line, and the JSON report with its file name. The text functions only
 * build strings; print_out does the writing. build_report sums the turns into a BenchReport, which
 * summary_line and report_text then render, and console and report share one cost formula.
 */
#include "loadwren/report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "corvane/config/write.hpp"
#include "corvane/platform/clock.hpp"
#include "loadwren/text_checks.hpp"

namespace loadwren {

using corvane::Json;

void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Example: 1000000 prompt tokens, 200000 of them cached, and 100000 completion tokens cost 0.112 +
// 0.0028 + 0.028 = 0.1428 dollars. Each count is capped at 4294967295 first, so a larger one costs
// no more than that.
double estimated_cost_usd(std::uint64_t prompt, std::uint64_t completion, std::uint64_t cached) {
    constexpr std::uint64_t cap = 4294967295u;
    const std::uint64_t p = std::min(prompt, cap), c = std::min(cached, cap), k = std::min(completion, cap);
    // More cached than prompt tokens would wrap around in unsigned arithmetic, so the uncached
    // part is then 0.
    const std::uint64_t uncached = c > p ? 0 : p - c;
    return static_cast<double>(uncached) / 1e6 * 0.14 + static_cast<double>(c) / 1e6 * 0.014 +
           static_cast<double>(k) / 1e6 * 0.28;
}

// Each optional part brings its own leading blank and trailing comma, so an unset one leaves no
// gap; agent x and max 5 give: available, agent="x", max 5, parallel: 4.
std::string banner_text(const BenchOptions& o, std::size_t files, std::size_t scenarios) {
    const std::string agent = o.agent_filter.empty() ? "" : " agent=\"" + o.agent_filter + "\",";
    const std::string name = o.name_filter.empty() ? "" : " matching \"" + o.name_filter + "\",";
    const std::string limit = o.max == 0 ? "" : fmt::format(" max {},", o.max);
    return fmt::format("\u2550\u2550\u2550 Loadwren \u2550\u2550\u2550\n  scenarios: {} files, {} available,{}{}{} parallel: {}, timeout: {}s\n\n",
                       files, scenarios, agent, name, limit, o.parallel, o.timeout);
}

std::string turn_block(const std::vector<TurnResult>& results) {
    std::string out;
    for (const auto& r : results) {
        const std::string cached = r.cached_tokens ? fmt::format(" ({} cached)", r.cached_tokens) : "";
        out += fmt::format("  {} [{}/{}] {} \u2014 {:.1f}s {}{}tok ${:.4f}", r.passed ? "\u2713" : "\u2717", r.turn,
                           r.total_turns, truncate_chars(r.user_query, 50), static_cast<double>(r.elapsed_ms) / 1000.0,
                           cached, r.prompt_tokens + r.completion_tokens,
                           estimated_cost_usd(r.prompt_tokens, r.completion_tokens, r.cached_tokens));
        if (r.link_count) out += fmt::format(" | {} links", r.link_count);
        if (r.tool_calls) out += fmt::format(" | {} tools", r.tool_calls);
        if (r.rounds > 1) out += fmt::format(" | {} rounds", r.rounds);
        // A turn that errored shows its error twice, since run_scenario also puts it among the
        // failures.
        if (!r.failures.empty()) out += " | FAIL: " + fmt::format("{}", fmt::join(r.failures, "; "));
        if (r.error) out += " | ERROR: " + *r.error;
        out += "\n";
        if (!r.passed && !r.response_preview.empty()) out += "    \u250A " + r.response_preview + "\n";
    }
    // The tally is over the turns played: a scenario of three turns that fails its second gives
    // 1/2, not 1/3.
    if (results.size() >= 2) {
        const auto passed = std::count_if(results.begin(), results.end(), [](const TurnResult& r) { return r.passed; });
        out += fmt::format("  -- {}: {}/{} turns\n", results.front().scenario, passed, results.size());
    }
    return out;
}

void print_turn(const std::vector<TurnResult>& results) {
    if (!results.empty()) print_out(turn_block(results));
}

BenchReport build_report(const std::vector<std::string>& args, std::uint64_t started, double elapsed_secs,
                         std::vector<TurnResult> results) {
    BenchReport report;
    report.command = fmt::format("{}", fmt::join(args, " "));
    report.total = started;
    for (const auto& r : results) {
        report.passed += r.passed ? 1 : 0;
        report.total_prompt_tokens += r.prompt_tokens;
        report.total_completion_tokens += r.completion_tokens;
        report.total_cached_tokens += r.cached_tokens;
    }
    // passed and failed count turns while total counts scenarios, so they need not add up: two
    // scenarios of three passing turns give total 2 and passed 6.
    report.failed = results.size() - report.passed;
    report.elapsed_secs = elapsed_secs;
    report.estimated_cost_cents =
        estimated_cost_usd(report.total_prompt_tokens, report.total_completion_tokens, report.total_cached_tokens) * 100.0;
    report.results = std::move(results);
    return report;
}

std::string summary_line(const BenchReport& r) {
    return fmt::format("\u2550\u2550\u2550 {} scenarios, {} \u2713, {} \u2717, {:.1f}s, {} prompt ({} cached) + {} completion = {} tok, ${:.4f} \u2550\u2550\u2550",
                       r.total, r.passed, r.failed, r.elapsed_secs, r.total_prompt_tokens, r.total_cached_tokens,
                       r.total_completion_tokens, r.total_prompt_tokens + r.total_completion_tokens,
                       estimated_cost_usd(r.total_prompt_tokens, r.total_completion_tokens, r.total_cached_tokens));
}

Json report_json(const BenchReport& r) { return corvane::config::to_json(r); }

std::string report_text(const BenchReport& report) {
    // With the replace handler a string that is not valid UTF-8 gets replacement characters; the
    // default handler would make dump throw and the report would be lost.
    return report_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string report_file_name() {
    const std::time_t now = std::chrono::system_clock::to_time_t(corvane::platform::utc_now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
    return std::string("bench_report_") + stamp + ".json";
}

}  // namespace loadwren
