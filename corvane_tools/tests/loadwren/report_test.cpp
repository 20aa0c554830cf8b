#include <gtest/gtest.h>

#include "re.hpp"

#include "loadwren/report.hpp"

using namespace loadwren;

namespace {

TurnResult result(std::string scenario, std::uint64_t turn, std::uint64_t total, std::string query, bool passed) {
    TurnResult r;
    r.scenario = std::move(scenario);
    r.turn = turn;
    r.total_turns = total;
    r.user_query = std::move(query);
    r.passed = passed;
    return r;
}

}  // namespace

TEST(LoadwrenReport, Cost) {
    EXPECT_DOUBLE_EQ(estimated_cost_usd(1000, 200, 600), (400 * 0.14 + 600 * 0.014 + 200 * 0.28) / 1e6);
    EXPECT_DOUBLE_EQ(estimated_cost_usd(10, 0, 50), 50 / 1e6 * 0.014);  // cached beyond prompt: no uncached part
    EXPECT_DOUBLE_EQ(estimated_cost_usd(~0ull, 0, 0), 4294967295.0 / 1e6 * 0.14);
    EXPECT_EQ(estimated_cost_usd(0, 0, 0), 0.0);
}

TEST(LoadwrenReport, Banner) {
    BenchOptions o;
    o.max = 3;
    EXPECT_EQ(banner_text(o, 2, 7),
              "\u2550\u2550\u2550 Loadwren \u2550\u2550\u2550\n  scenarios: 2 files, 7 available, max 3, parallel: 4, timeout: 90s\n\n");
    o.max = 0;
    o.agent_filter = "shop";
    o.name_filter = "refund|delivery";
    o.parallel = 1;
    o.timeout = 0;
    EXPECT_EQ(banner_text(o, 0, 0),
              "\u2550\u2550\u2550 Loadwren \u2550\u2550\u2550\n  scenarios: 0 files, 0 available, agent=\"shop\", matching "
              "\"refund|delivery\", parallel: 1, timeout: 0s\n\n");
}

TEST(LoadwrenReport, TurnBlock) {
    auto a = result("S", 1, 3, "q1", true);
    a.elapsed_ms = 2300;
    a.prompt_tokens = 1000;
    a.completion_tokens = 534;
    a.cached_tokens = 512;
    a.link_count = 2;
    a.tool_calls = 1;
    a.rounds = 2;
    auto b = result("S", 2, 3, std::string(51, 'x'), false);
    b.elapsed_ms = 49;
    b.failures = {"missing: \"Price\"", "links 0 < 1"};
    b.response_preview = "answer";
    b.rounds = 1;
    EXPECT_EQ(turn_block({a, b}),
              "  \u2713 [1/3] q1 \u2014 2.3s  (512 cached)1534tok $0.0002 | 2 links | 1 tools | 2 rounds\n"
              "  \u2717 [2/3] " + std::string(50, 'x') + "... \u2014 0.0s 0tok $0.0000 | FAIL: missing: \"Price\"; links 0 < 1\n"
              "    \u250A answer\n"
              "  -- S: 1/2 turns\n");
    auto c = result("T", 1, 1, std::string(50, 'y'), false);
    c.error = "timeout 2s";
    c.failures = {"error: timeout 2s"};
    EXPECT_EQ(turn_block({c}), "  \u2717 [1/1] " + std::string(50, 'y') +
                                   " \u2014 0.0s 0tok $0.0000 | FAIL: error: timeout 2s | ERROR: timeout 2s\n");
    EXPECT_EQ(turn_block({}), "");
}

TEST(LoadwrenReport, SummaryAndJson) {
    auto a = result("Станция", 1, 2, "Привет", true);
    a.prompt_tokens = 18000;
    a.cached_tokens = 9100;
    a.completion_tokens = 2000;
    a.response_preview = "never written";
    auto b = result("Станция", 2, 2, "q", false);
    b.prompt_tokens = 230;
    b.completion_tokens = 140;
    b.failures = {"error: stream: reset"};
    b.error = "stream: reset";
    auto report = build_report({"loadwren", "--max=3"}, 3, 42.66, {a, b});
    EXPECT_EQ(report.passed, 1u);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(summary_line(report),
              "\u2550\u2550\u2550 3 scenarios, 1 \u2713, 1 \u2717, 42.7s, 18230 prompt (9100 cached) + 2140 completion = "
              "20370 tok, $0.0020 \u2550\u2550\u2550");
    const std::string golden = R"({
  "command": "loadwren --max=3",
  "total": 3,
  "passed": 1,
  "failed": 1,
  "elapsed_secs": 42.66,
  "total_prompt_tokens": 18230,
  "total_completion_tokens": 2140,
  "total_cached_tokens": 9100,
  "estimated_cost_cents": <cost>,
  "results": [
    {
      "scenario": "Станция",
      "turn": 1,
      "total_turns": 2,
      "user_query": "Привет",
      "passed": true,
      "elapsed_ms": 0,
      "prompt_tokens": 18000,
      "completion_tokens": 2000,
      "cached_tokens": 9100,
      "tool_calls": 0,
      "rounds": 0,
      "response_len": 0,
      "link_count": 0,
      "url_count": 0
    },
    {
      "scenario": "Станция",
      "turn": 2,
      "total_turns": 2,
      "user_query": "q",
      "passed": false,
      "elapsed_ms": 0,
      "prompt_tokens": 230,
      "completion_tokens": 140,
      "cached_tokens": 0,
      "tool_calls": 0,
      "rounds": 0,
      "response_len": 0,
      "link_count": 0,
      "url_count": 0,
      "failures": [
        "error: stream: reset"
      ],
      "error": "stream: reset"
    }
  ]
})";
    std::string text = report_text(report);
    // The cost is whatever the floating-point sum gives; the rest is fixed.
    text = testkit::re_replace(text, R"("estimated_cost_cents": [0-9.e-]+)", "\"estimated_cost_cents\": <cost>");
    EXPECT_NEAR(report.estimated_cost_cents, 0.20048, 1e-12);
    EXPECT_EQ(text, golden);
    const auto empty = build_report({"loadwren"}, 0, 0.0, {});
    EXPECT_EQ(report_text(empty), "{\n  \"command\": \"loadwren\",\n  \"total\": 0,\n  \"passed\": 0,\n  \"failed\": 0,\n"
                                  "  \"elapsed_secs\": 0.0,\n  \"total_prompt_tokens\": 0,\n  \"total_completion_tokens\": 0,\n"
                                  "  \"total_cached_tokens\": 0,\n  \"estimated_cost_cents\": 0.0,\n  \"results\": []\n}");
    EXPECT_EQ(summary_line(empty), "\u2550\u2550\u2550 0 scenarios, 0 \u2713, 0 \u2717, 0.0s, 0 prompt (0 cached) + 0 completion = 0 tok, $0.0000 \u2550\u2550\u2550");
    EXPECT_TRUE(testkit::re_search(report_file_name(), R"(^bench_report_\d{8}_\d{6}\.json$)"));
}
