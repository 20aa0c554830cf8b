// The answer checks of loadwren on hostile answers: texts of nothing but
// "[" (every one opens a link that never closes), and of "[x](" runs. The
// time per byte should not grow with the length.
#include <benchmark/benchmark.h>

#include <string>

#include "loadwren/text_checks.hpp"

namespace {

void BM_CountLinksBrackets(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), '[');
    for (auto _ : state) benchmark::DoNotOptimize(loadwren::count_links(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CountLinksOpenTargets(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "[x](";
    for (auto _ : state) benchmark::DoNotOptimize(loadwren::count_links(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_FindBadUrlsBrackets(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), '[');
    for (auto _ : state) benchmark::DoNotOptimize(loadwren::find_bad_urls(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_FindBadUrlsWords(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "http:/x. (((( ";
    for (auto _ : state) benchmark::DoNotOptimize(loadwren::find_bad_urls(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_CountLinksBrackets)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_CountLinksOpenTargets)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_FindBadUrlsBrackets)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_FindBadUrlsWords)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
