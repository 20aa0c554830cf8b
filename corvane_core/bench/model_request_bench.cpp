// The body of a model request made from a conversation of N messages: once
// from a copy of its messages (what a provider that reads the request's
// messages is given), once written where the conversation is kept, and once
// from a context that keeps what it wrote for the last request.
#include <benchmark/benchmark.h>

#include <limits>

#include "corvane/provider/openai_provider.hpp"

using namespace corvane;

namespace {

std::vector<Message> conversation(std::size_t turns) {
    std::vector<Message> messages;
    messages.reserve(turns * 2);
    for (std::size_t i = 0; i < turns; ++i) {
        messages.push_back(Message::user("question number " + std::to_string(i) + ", asked at some length"));
        messages.push_back(Message::assistant("the answer to question " + std::to_string(i) +
                                              ", which takes a line or two of text to give in full"));
    }
    return messages;
}

void BM_RequestBodyFromCopiedMessages(benchmark::State& state) {
    const auto history = conversation(static_cast<std::size_t>(state.range(0)));
    const std::string model = "m";
    for (auto _ : state) {
        InferenceRequest request;
        request.messages.insert(request.messages.end(), history.begin(), history.end());
        std::string body = openai::request_body(request, model, false);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(history.size()));
}

void BM_RequestBodyFromWrittenHistory(benchmark::State& state) {
    const auto history = conversation(static_cast<std::size_t>(state.range(0)));
    const std::string model = "m";
    const OpenAiProvider provider("key", "http://127.0.0.1:1", model);
    for (auto _ : state) {
        InferenceRequest request;
        request.written = provider.write_history({}, history);
        std::string body = openai::request_body(request, model, false);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(history.size()));
}

// A turn on a conversation whose context keeps its written form: the
// question and answer of the turn are written, the rest was written before.
void BM_RequestBodyFromKeptContext(benchmark::State& state) {
    const std::string model = "m";
    const OpenAiProvider provider("key", "http://127.0.0.1:1", model);
    Context context(TrimStrategy{TrimStrategy::DropOldest{}}, std::numeric_limits<std::uint32_t>::max());
    for (auto& m : conversation(static_cast<std::size_t>(state.range(0)))) context.push(std::move(m));
    for (auto _ : state) {
        const auto seq = context.next_seq();
        context.push(Message::user("one more question, asked at some length"));
        InferenceRequest request;
        request.written = provider.write_context({}, context);
        std::string body = openai::request_body(request, model, false);
        benchmark::DoNotOptimize(body.data());
        context.remove_from_seq(seq);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(context.messages.size()));
}

}  // namespace

BENCHMARK(BM_RequestBodyFromKeptContext)->Arg(150)->Arg(1500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestBodyFromCopiedMessages)->Arg(150)->Arg(1500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestBodyFromWrittenHistory)->Arg(150)->Arg(1500)->Unit(benchmark::kMicrosecond);
