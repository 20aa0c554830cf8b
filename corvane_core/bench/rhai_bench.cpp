// Rhai interpreter speed: a loop of one million simple operations and fib(25).
#include <benchmark/benchmark.h>

#include "corvane/rhai/engine.hpp"

namespace {

using corvane::rhai::Engine;
using corvane::rhai::Value;

void BM_RhaiLoopMillion(benchmark::State& state) {
    Engine engine;
    auto ast = engine.compile("fn run() { let s = 0; let i = 0; while i < 1000000 { s += i; i += 1; } s }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiLoopMillion)->Unit(benchmark::kMillisecond);

void BM_RhaiForRangeMillion(benchmark::State& state) {
    Engine engine;
    auto ast = engine.compile("fn run() { let s = 0; for i in 0..1000000 { s += i; } s }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiForRangeMillion)->Unit(benchmark::kMillisecond);

void BM_RhaiFib25(benchmark::State& state) {
    Engine engine;
    auto ast = engine.compile("fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "fib", {Value(25)});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiFib25)->Unit(benchmark::kMillisecond);

}  // namespace
