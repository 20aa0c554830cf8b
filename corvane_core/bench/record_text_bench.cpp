// Writing records as JSON text: the JSONL lines of the events a turn emits by
// the dozen (and their JSON values), and the bodies of the sessions answers.
//
//   build/release/bin/corvane_core_bench --benchmark_filter='Jsonl|EventJson|ResponseBody'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corvane/api/response_bodies.hpp"
#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/kernel/event.hpp"

using namespace corvane;

namespace {

const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
const OptText kSession = std::string("7f3c9a62-5d1e-4b8a-9c2f-3e6d8b1a4c70");
const OptText kUser = std::string("web:3e6d8b1a");
const platform::UtcTime kTime = platform::UtcTime(std::chrono::microseconds(1'797'502'830'123'456));

enum class Kind { Token, LongToken, TurnStart, TurnEnd, StateChange, BudgetConsumed, Cost, ToolCall };

KernelEvent event_of(Kind kind) {
    using namespace events;
    switch (kind) {
        case Kind::Token: return Token{kPid, kSession, kUser, " token", true, kTime, 1};
        case Kind::LongToken:
            return Token{kPid, kSession, kUser, "Ответ модели на вопрос \"о погоде\": завтра тепло.\n", true, kTime, 1};
        case Kind::TurnStart: return TurnStart{kPid, kSession, kUser, 1, kTime};
        case Kind::TurnEnd: return TurnEnd{kPid, kSession, kUser, {1200, 340, 1540, 1024, 2350}, kTime, 1};
        case Kind::StateChange: return StateChange{kPid, kSession, kUser, "ready", "running", kTime};
        case Kind::BudgetConsumed: return BudgetConsumed{kPid, kSession, kUser, 1540, 1200, 340, 1024, 98765, 200000u, kTime};
        case Kind::Cost: return Cost{kPid, kSession, kUser, 2290, kTime};
        case Kind::ToolCall:
            return events::ToolCall{kPid, kSession, kUser, {"call_1", "fetch", R"({"url":"https://example.org"})"}, kTime};
    }
    return Cost{kPid, kSession, kUser, 0, kTime};
}

void BM_JsonlLine(benchmark::State& state, Kind kind) {
    const KernelEvent event = event_of(kind);
    for (auto _ : state) benchmark::DoNotOptimize(JsonlLogger::line_text(event));
}
BENCHMARK_CAPTURE(BM_JsonlLine, token, Kind::Token);
BENCHMARK_CAPTURE(BM_JsonlLine, long_token, Kind::LongToken);
BENCHMARK_CAPTURE(BM_JsonlLine, turn_start, Kind::TurnStart);
BENCHMARK_CAPTURE(BM_JsonlLine, turn_end, Kind::TurnEnd);
BENCHMARK_CAPTURE(BM_JsonlLine, state_change, Kind::StateChange);
BENCHMARK_CAPTURE(BM_JsonlLine, budget_consumed, Kind::BudgetConsumed);
BENCHMARK_CAPTURE(BM_JsonlLine, cost, Kind::Cost);
BENCHMARK_CAPTURE(BM_JsonlLine, tool_call, Kind::ToolCall);

void BM_EventJsonValue(benchmark::State& state, Kind kind) {
    const KernelEvent event = event_of(kind);
    for (auto _ : state) benchmark::DoNotOptimize(event.to_json());
}
BENCHMARK_CAPTURE(BM_EventJsonValue, token, Kind::Token);
BENCHMARK_CAPTURE(BM_EventJsonValue, turn_end, Kind::TurnEnd);

api::SessionSummary summary(int n) {
    api::SessionSummary s;
    s.session_id = "session-" + std::to_string(n);
    s.pid = kPid.hyphenated();
    s.template_ = "assistant";
    s.state = "ready";
    s.status = "active";
    s.user_id = "web:" + std::to_string(n);
    s.created_at = "2026-12-17T10:20:30Z";
    s.last_active_age_secs = 12;
    s.max_per_turn = 4096;
    s.spent_total = 1540;
    s.max_total = 200000;
    s.tools = 4;
    s.messages = 12;
    s.turns = 6;
    s.prompt_tokens = 9000;
    s.last_user_message = "Какая завтра погода?";
    return s;
}

// A sessions page: 50 live sessions and 50 recorded ones.
void BM_ResponseBodySessionList(benchmark::State& state) {
    api::SessionList list;
    list.agents = {{"assistant", 50, 100}};
    for (int i = 0; i < 50; ++i) list.sessions.push_back(summary(i));
    for (int i = 0; i < 50; ++i) list.history.push_back(summary(100 + i));
    list.history_total = 50;
    for (auto _ : state) benchmark::DoNotOptimize(api::write_json(list));
}
BENCHMARK(BM_ResponseBodySessionList);

// A session's detail: 40 messages of context and 200 recorded events.
void BM_ResponseBodySessionDetail(benchmark::State& state) {
    api::SessionDetail d;
    d.session_id = "s1";
    d.pid = kPid.hyphenated();
    d.template_ = "assistant";
    d.name = "assistant";
    d.state = "ready";
    d.status = "active";
    d.created_at = "2026-12-17T10:20:30Z";
    d.template_vars = std::map<std::string, std::string>{{"city", "Omsk"}};
    d.instructions = "Отвечай кратко.";
    d.tools = {"fetch", "search"};
    for (int i = 0; i < 40; ++i) {
        api::ContextMessage m;
        m.role = i % 2 ? "assistant" : "user";
        m.content = "Сообщение номер " + std::to_string(i) + " с текстом средней длины.";
        m.tool_calls = nullptr;
        d.context.messages.push_back(std::move(m));
    }
    for (int i = 0; i < 200; ++i)
        d.events.push_back(EventRecord{i, "2026-12-17 10:20:30.123456", "s1", std::nullopt, "0a1b2c3d", "turn_end",
                                       Json{{"completion_tokens", 340}, {"prompt_tokens", 1200}, {"total_tokens", 1540}}});
    for (auto _ : state) benchmark::DoNotOptimize(api::write_json(d));
}
BENCHMARK(BM_ResponseBodySessionDetail);

}  // namespace
