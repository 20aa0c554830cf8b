// Reading a streamed answer's body: the bytes of one answer fed as they
// arrive (one event a read), in the form the load's fake model sends, in
// the form of a service that reports usage on request (every chunk with
// "usage": null, the usage in a last chunk of its own), and in Russian
// written as a server whose JSON is ASCII only writes it (every letter an
// escape).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corvane/provider/openai_stream.hpp"

using namespace corvane;

namespace {

// 20 pieces of text after the marker, then the finish, the usage and the end.
std::vector<std::string> answer_events(bool usage_on_request, bool escaped = false) {
    const std::string meta = usage_on_request ? R"("id":"chatcmpl-AbC123","object":"chat.completion.chunk",)"
                                                R"("created":1736941415,"model":"gpt-4o-mini","system_fingerprint":"fp_1",)"
                                              : "";
    const std::string tail = usage_on_request ? R"(,"logprobs":null,"finish_reason":null}],"usage":null})" : "}]}";
    std::vector<std::string> events;
    auto piece = [&](const std::string& text) {
        events.push_back("data: {" + meta + R"("choices":[{"index":0,"delta":{"content":")" + text + "\"}" + tail + "\n\n");
    };
    piece("<ANSWER>\\n");
    // "слово": five letters, ten bytes of text, thirty of escapes.
    const std::string word = escaped ? R"(\u0441\u043b\u043e\u0432\u043e)" : "word";
    for (int i = 0; i < 20; ++i) piece(word + std::to_string(i) + " ");
    if (usage_on_request) {
        events.push_back("data: {" + meta + R"("choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}],"usage":null})" "\n\n");
        events.push_back("data: {" + meta + R"("choices":[],"usage":{"prompt_tokens":12,"completion_tokens":20,"total_tokens":32}})" "\n\n");
    } else {
        events.push_back(R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":20,"total_tokens":32}})" "\n\n");
    }
    events.push_back("data: [DONE]\n\n");
    return events;
}

void read_answers(benchmark::State& state, bool usage_on_request, bool escaped = false) {
    const auto events = answer_events(usage_on_request, escaped);
    std::size_t bytes = 0;
    for (const auto& e : events) bytes += e.size();
    std::size_t items = 0;
    for (auto _ : state) {
        openai::StreamReader reader([&](StreamItem item) {
            ++items;
            benchmark::DoNotOptimize(item);
        });
        for (const auto& e : events) reader.feed(e);
        reader.end();
    }
    benchmark::DoNotOptimize(items);
    state.SetItemsProcessed(state.iterations() * 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadTheLoadsAnswer(benchmark::State& state) { read_answers(state, false); }
void BM_ReadAnAnswerWithUsageOnRequest(benchmark::State& state) { read_answers(state, true); }
void BM_ReadAnEscapedRussianAnswer(benchmark::State& state) { read_answers(state, false, true); }

}  // namespace

BENCHMARK(BM_ReadTheLoadsAnswer);
BENCHMARK(BM_ReadAnAnswerWithUsageOnRequest);
BENCHMARK(BM_ReadAnEscapedRussianAnswer);
