// Rhai interpreter speed: a loop of one million simple operations, fib(25),
// and growing values with and without the value-size limit.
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

// Early variables read under many later ones: a name search walks past all of them.
void BM_RhaiManyLocals(benchmark::State& state) {
    Engine engine;
    auto ast = engine.compile(
        "fn run() { let s = 0; let i = 0; let a = 1; let b = 2; let c = 3; let d = 4; let e = 5; let f = 6;"
        " let g = 7; let h = 8; let j = 9; let k = 10; let l = 11; let m = 12;"
        " while i < 200000 { s += i + a; i += 1; } s }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiManyLocals)->Unit(benchmark::kMillisecond);

void BM_RhaiFib25(benchmark::State& state) {
    Engine engine;
    auto ast = engine.compile("fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "fib", {Value(25)});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiFib25)->Unit(benchmark::kMillisecond);

// One array grown in place, without the value-size limit (second argument 0)
// and with the server's default (1): the limit measures the call's variables
// every quarter of it, not at every push, so both stay linear in the pushes.
void BM_RhaiPushLoop(benchmark::State& state) {
    Engine engine;
    if (state.range(1) != 0) engine.set_max_value_bytes(std::size_t{16} << 20);
    auto ast = engine.compile("fn run(n) { let a = []; for i in 0..n { a.push(\"row\" + i); } a.len() }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {Value(static_cast<std::int64_t>(state.range(0)))});
        if (!r) state.SkipWithError(r.error().render().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiPushLoop)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// Strings, arrays and maps made by operators and literals, each measured once when limited.
void BM_RhaiBuildValues(benchmark::State& state) {
    Engine engine;
    if (state.range(0) != 0) engine.set_max_value_bytes(std::size_t{16} << 20);
    auto ast = engine.compile(
        "fn run() { let n = 0; for i in 0..20000 { let m = #{ id: i, tags: [\"a\", \"b\"] };"
        " let s = \"k\" + i + \":\" + m.id; n += s.len() + m.tags.len(); } n }");
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiBuildValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
