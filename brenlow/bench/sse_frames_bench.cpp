// The server-sent-event frames of a chat turn's items, each written into a
// fresh frame as the stream's pump writes them.
//
//   build/release/bin/brenlow_bench --benchmark_filter=SseFrame
#include <benchmark/benchmark.h>

#include <string>

#include "brenlow/chat/stream.hpp"

using namespace brenlow::chat;

namespace {

// Times append_sse on several kinds of stream item, from a bare token to a budget record carrying
// the usage object built here. Each item is constructed when its benchmark is registered, so its
// construction is not timed.
corvane::Json usage() {
    corvane::Json out = corvane::Json::object();
    out["cached"] = 1024;
    out["completion"] = 340;
    out["cost"] = "$0.0021";
    out["prompt"] = 1200;
    out["tokens"] = 1540;
    out["total"] = 98765;
    return out;
}

void BM_SseFrame(benchmark::State& state, ChatStreamEvent item) {
    for (auto _ : state) {
        // Declared inside the loop on purpose: a reused string would keep its capacity and hide
        // the cost of growing the frame.
        std::string frame;
        append_sse(frame, item);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK_CAPTURE(BM_SseFrame, token, ChatStreamEvent(chat_event::Token{" token", false}));
BENCHMARK_CAPTURE(BM_SseFrame, long_token,
                  ChatStreamEvent(chat_event::Token{"Ответ модели на вопрос \"о погоде\": завтра тепло.\n", false}));
BENCHMARK_CAPTURE(BM_SseFrame, tool_call, ChatStreamEvent(chat_event::ToolCall{"fetch", "🔧 **fetch**..."}));
BENCHMARK_CAPTURE(BM_SseFrame, budget, ChatStreamEvent(chat_event::Budget{usage()}));
BENCHMARK_CAPTURE(BM_SseFrame, done, ChatStreamEvent(chat_event::Done{}));

}  // namespace
