// Writing the bodies of the sessions answers as JSON text: a sessions page
// and a session's detail.
//
//   build/release/bin/brenlow_bench --benchmark_filter='ResponseBody'
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/sessions/bodies.hpp"
#include "corvane/api/body_forms.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/values/pid.hpp"

namespace {

using corvane::EventRecord;
using corvane::Json;
namespace api = corvane::api;
namespace sessions = brenlow::sessions;

// Fills the session structures with fixed sample data and times api::write_json on them. Both
// benchmarks build their structure once before the loop, so only the writing is measured, and
// DoNotOptimize keeps the resulting text from being discarded. The pid is parsed during static
// initialization and dereferenced unchecked, so the literal must stay a valid one.
const corvane::Pid kPid = *corvane::Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");

// Only the session and user ids depend on n; the fixed rest keeps the entries nearly equal in
// length, so the body size follows the number of entries.
sessions::SessionSummary summary(int n) {
    sessions::SessionSummary s;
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
    sessions::SessionList list;
    list.agents = {{"assistant", 50, 100}};
    for (int i = 0; i < 50; ++i) list.sessions.push_back(summary(i));
    // Recorded sessions are numbered 100 to 149, clear of the live ones at 0 to 49, so no session
    // id appears twice in the page.
    for (int i = 0; i < 50; ++i) list.history.push_back(summary(100 + i));
    list.history_total = 50;
    for (auto _ : state) benchmark::DoNotOptimize(api::write_json(list));
}
BENCHMARK(BM_ResponseBodySessionList);

// A session's detail: 40 messages of context and 200 recorded events.
void BM_ResponseBodySessionDetail(benchmark::State& state) {
    sessions::SessionDetail d;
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
        sessions::ContextMessage m;
        // Even numbers are the user's and odd ones the assistant's, so the 40 messages alternate,
        // starting with the user, 20 from each.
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
