#pragma once
// What a run prints and writes: the start banner, each scenario's block of
// turn lines, the summary line with the estimated cost, and the report.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/util/json_fwd.hpp"
#include "loadwren/options.hpp"
#include "loadwren/scenario_run.hpp"

namespace loadwren {

// Dollars at fixed prices per million tokens: 0.14 for prompt tokens not
// served from the cache, 0.014 for cached ones and 0.28 for completion tokens.
double estimated_cost_usd(std::uint64_t prompt, std::uint64_t completion, std::uint64_t cached);

std::string banner_text(const BenchOptions& options, std::size_t files, std::size_t scenarios);

// The console block of one finished scenario.
std::string turn_block(const std::vector<TurnResult>& results);
// Prints turn_block to standard output.
void print_turn(const std::vector<TurnResult>& results);

struct BenchReport {
    std::string command;
    std::uint64_t total = 0;  // scenarios started
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    double elapsed_secs = 0;
    std::uint64_t total_prompt_tokens = 0;
    std::uint64_t total_completion_tokens = 0;
    std::uint64_t total_cached_tokens = 0;
    double estimated_cost_cents = 0;
    std::vector<TurnResult> results;
};

}  // namespace loadwren

namespace corvane::config {

// One turn in the report: the keys in this order, the failures and the
// error only when there are any.
template <>
struct Describe<loadwren::TurnResult> {
    using T = loadwren::TurnResult;
    static constexpr std::string_view name = "TurnResult";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scenario),      CORVANE_FIELD(turn),          CORVANE_FIELD(total_turns),
        CORVANE_FIELD(user_query),    CORVANE_FIELD(passed),        CORVANE_FIELD(elapsed_ms),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cached_tokens),
        CORVANE_FIELD(tool_calls),    CORVANE_FIELD(rounds),        CORVANE_FIELD(response_len),
        CORVANE_FIELD(link_count),    CORVANE_FIELD(url_count),     CORVANE_FIELD(failures, kOmitEmpty),
        CORVANE_FIELD(error, kOmitEmpty),
    };
};

template <>
struct Describe<loadwren::BenchReport> {
    using T = loadwren::BenchReport;
    static constexpr std::string_view name = "BenchReport";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(command),
        CORVANE_FIELD(total),
        CORVANE_FIELD(passed),
        CORVANE_FIELD(failed),
        CORVANE_FIELD(elapsed_secs),
        CORVANE_FIELD(total_prompt_tokens),
        CORVANE_FIELD(total_completion_tokens),
        CORVANE_FIELD(total_cached_tokens),
        CORVANE_FIELD(estimated_cost_cents),
        CORVANE_FIELD(results),
    };
};

}  // namespace corvane::config

namespace loadwren {

BenchReport build_report(const std::vector<std::string>& args, std::uint64_t started, double elapsed_secs,
                         std::vector<TurnResult> results);
std::string summary_line(const BenchReport& report);
corvane::Json report_json(const BenchReport& report);
// Two-blank indentation, UTF-8 as it is, no line end after the last brace.
std::string report_text(const BenchReport& report);
// "bench_report_%Y%m%d_%H%M%S.json" of the current UTC time.
std::string report_file_name();

// Writes to standard output at once, in one piece.
void print_out(const std::string& text);

}  // namespace loadwren
