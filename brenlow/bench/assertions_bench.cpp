// The answer check of benchmark turns on ordinary and hostile answers: the
// time per byte stays flat from 64 KiB to 1 MiB. The reference walk (kept
// with the tests) is timed on the 64 KiB hostile answers for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../tests/bench/literal_walk.hpp"
#include "brenlow/bench/scenarios.hpp"

namespace {

using brenlow::bench::check_assertions;

// Builds synthetic answers of an exact size and times how fast they are checked. A kind number
// picks the text and repeated cuts it to length; each benchmark does this once, ahead of its loop,
// so only the checking is measured. One benchmark runs the full assertion set, and the other runs
// the reference link counter after confirming that it agrees with count_links.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    out.resize(bytes);
    return out;
}

std::string answer(int kind, std::size_t bytes) {
    switch (kind) {
        case 0:
            return repeated("Ответ агента: смотрите [документацию](https://example.org/docs) и http://x.org. ", bytes);
        case 1: return std::string(bytes, '[');
        // A link target that opens and never closes: 64 KiB holds 16384 such openings, so a scan
        // to the end from each one would show up as quadratic time.
        case 2: return repeated("[a](", bytes);
        default: return repeated("httpxhttp http:/ httphttp ", bytes);
    }
}

brenlow::bench::Assert every_assertion() {
    brenlow::bench::Assert a;
    a.contains = {"документацию", "нет такого"};
    a.min_links = 3;
    a.min_urls = 3;
    a.valid_urls = true;
    return a;
}

void BM_CheckAssertions(benchmark::State& state) {
    const std::string text = answer(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto assert_ = every_assertion();
    for (auto _ : state) benchmark::DoNotOptimize(check_assertions(assert_, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_CheckAssertions)
    ->ArgNames({"kind", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {64 << 10, 256 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

void BM_LiteralLinkWalk(benchmark::State& state) {
    const std::string text = answer(static_cast<int>(state.range(0)), 64 << 10);
    // Both counters must agree on the text before either timing means anything; a mismatch ends
    // the whole program, not just this benchmark.
    if (brenlow::bench::count_links(text) != brenlow::bench::testing::literal_count_links(text))
        std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(brenlow::bench::testing::literal_count_links(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 10));
}
BENCHMARK(BM_LiteralLinkWalk)->ArgName("kind")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
