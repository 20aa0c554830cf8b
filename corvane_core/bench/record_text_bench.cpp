// Writing records as JSON text: the JSONL lines of the events a turn emits by
// the dozen, and their JSON values.
//
//   build/release/bin/corvane_core_bench --benchmark_filter='Jsonl|EventJson'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/util/json.hpp"
#include "corvane/values/event.hpp"

using namespace corvane;

namespace {

// Times how long one event takes to become a JSONL line, or a JSON value. A benchmark's captured
// kind goes through event_of, which builds the event once before the loop, so the iterations
// measure conversion alone. The constants give the kinds the same process, session, user and time,
// leaving the differences between figures to the kinds' own fields.
const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
const OptText kSession = std::string("7f3c9a62-5d1e-4b8a-9c2f-3e6d8b1a4c70");
const OptText kUser = std::string("web:3e6d8b1a");
// The count ends in 123456 microseconds, so the time has a fraction of a second that is not zero.
const platform::UtcTime kTime = platform::UtcTime(std::chrono::microseconds(1'797'502'830'123'456));

enum class Kind { Token, LongToken, TurnStart, TurnEnd, StateChange, BudgetConsumed, Cost, ToolCall };

KernelEvent event_of(Kind kind) {
    using namespace events;
    switch (kind) {
        case Kind::Token: return Token{StreamedText{.text = " token", .final_answer = true}, kPid, kSession, kUser, kTime, 1};
        case Kind::LongToken:
            // Quotes and a line break need escapes in JSON, and the Cyrillic letters take several
            // bytes each in UTF-8; the short token has none of these.
            return Token{StreamedText{.text = "Ответ модели на вопрос \"о погоде\": завтра тепло.\n", .final_answer = true},
                         kPid, kSession, kUser, kTime, 1};
        case Kind::TurnStart: return TurnStart{kPid, kSession, kUser, 1, kTime};
        // The inner braces are filled by position: 1200 + 340 = 1540 with the sum third, whereas
        // BudgetConsumed below takes the sum first.
        case Kind::TurnEnd: return TurnEnd{kPid, kSession, kUser, {1200, 340, 1540, 1024, 2350}, kTime, 1};
        case Kind::StateChange: return StateChange{kPid, kSession, kUser, "ready", "running", kTime};
        case Kind::BudgetConsumed: return BudgetConsumed{kPid, kSession, kUser, 1540, 1200, 340, 1024, 98765, 200000u, kTime};
        case Kind::Cost: return Cost{kPid, kSession, kUser, 2290, kTime};
        case Kind::ToolCall:
            return events::ToolCall{kPid, kSession, kUser, {"call_1", "fetch", R"({"url":"https://example.org"})"}, kTime};
    }
    // The switch returns for each enumerator, so this is reached just for a value outside them; it
    // gives that path a result too.
    return Cost{kPid, kSession, kUser, 0, kTime};
}

void BM_JsonlLine(benchmark::State& state, Kind kind) {
    const KernelEvent event = event_of(kind);
    for (auto _ : state) benchmark::DoNotOptimize(JsonlLogger::line_text(event));
}
// The second argument becomes part of the benchmark's name, as in BM_JsonlLine/token, which is
// what a filter matches.
BENCHMARK_CAPTURE(BM_JsonlLine, token, Kind::Token);
BENCHMARK_CAPTURE(BM_JsonlLine, long_token, Kind::LongToken);
BENCHMARK_CAPTURE(BM_JsonlLine, turn_start, Kind::TurnStart);
BENCHMARK_CAPTURE(BM_JsonlLine, turn_end, Kind::TurnEnd);
BENCHMARK_CAPTURE(BM_JsonlLine, state_change, Kind::StateChange);
BENCHMARK_CAPTURE(BM_JsonlLine, budget_consumed, Kind::BudgetConsumed);
BENCHMARK_CAPTURE(BM_JsonlLine, cost, Kind::Cost);
BENCHMARK_CAPTURE(BM_JsonlLine, tool_call, Kind::ToolCall);

// Stops at the JSON value, so it can be set beside the BM_JsonlLine case with the same label.
void BM_EventJsonValue(benchmark::State& state, Kind kind) {
    const KernelEvent event = event_of(kind);
    for (auto _ : state) benchmark::DoNotOptimize(event.to_json());
}
BENCHMARK_CAPTURE(BM_EventJsonValue, token, Kind::Token);
BENCHMARK_CAPTURE(BM_EventJsonValue, turn_end, Kind::TurnEnd);

}  // namespace
