// Reading JSON text from outside: a streamed answer's chunk and a tool
// call's arguments (read once each for every piece of a chat), and objects of
// many short keys (N members `"abc":1`, 8 bytes each: 125,000 are a 1 MB
// body), read as a value and as a request body.
#include <benchmark/benchmark.h>

#include <string>

#include "corvane/api/json_body.hpp"
#include "corvane/util/json_parse.hpp"

using namespace corvane;

namespace {

constexpr std::string_view kChunk =
    R"({"id":"chatcmpl-AbC123","object":"chat.completion.chunk","created":1736941415,"model":"gpt-4o-mini",)"
    R"("system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":"word7 "},"logprobs":null,)"
    R"("finish_reason":null}],"usage":null})";

constexpr std::string_view kToolArguments =
    R"({"query":"opening hours of the Harbour Street branch","limit":10,"filters":{"lang":"en","kind":["page","faq"]},)"
    R"("exact":false})";

// `{"aaa":1,"aab":1,...}`: n distinct three-letter keys of a-z and A-Z.
std::string wide_object(std::size_t n) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text = "{";
    text.reserve(n * 8 + 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        text += '"';
        text += letters[i / (52 * 52) % 52];
        text += letters[i / 52 % 52];
        text += letters[i % 52];
        text += "\":1";
    }
    text += '}';
    return text;
}

void BM_ReadJsonStreamChunk(benchmark::State& state) {
    for (auto _ : state) {
        auto value = read_json<nlohmann::json>(kChunk);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk.size()));
}

void BM_ReadJsonToolArguments(benchmark::State& state) {
    for (auto _ : state) {
        auto value = read_json(kToolArguments);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kToolArguments.size()));
}

void BM_ReadJsonWideObject(benchmark::State& state) {
    const std::string text = wide_object(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = read_json(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadJsonBodyWideObject(benchmark::State& state) {
    const std::string text = wide_object(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = api::parse_json_value_body(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ReadJsonStreamChunk);
BENCHMARK(BM_ReadJsonToolArguments);
BENCHMARK(BM_ReadJsonWideObject)->Arg(100)->Arg(10000)->Arg(125000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonBodyWideObject)->Arg(100)->Arg(10000)->Arg(125000)->Unit(benchmark::kMillisecond);
