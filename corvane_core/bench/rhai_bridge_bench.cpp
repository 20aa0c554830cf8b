// The Rhai bridge: building an engine with the script API against compiling
// in a bare engine, one bridge call against the interpreter's own call with
// the value already converted (and against the JavaScript call), and a
// thousand state reads from a script against direct store reads.
#include <benchmark/benchmark.h>

#include <string>

#include "corvane/rhai/engine.hpp"
#include "corvane/script_engine/js.hpp"
#include "corvane/script_engine/rhai/bridge.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/values/syscall.hpp"

#include "bench_arguments.hpp"

using namespace corvane;

namespace {

// About 200 lines: twenty functions of ten lines each.
std::string two_hundred_lines() {
    std::string s;
    for (int f = 0; f < 20; ++f) {
        // The number keeps the function names distinct, work0 to work19, in one script.
        const std::string n = std::to_string(f);
        s += "fn work" + n + "(x) {\n";
        s += "  let out = [];\n";
        s += "  for i in 0..x {\n";
        s += "    let t = \"item \" + i;\n";
        // With i from 0 up, the text has at least 6 characters ("item 0"), so a call would take
        // the first branch. The benchmarks here compile these functions without calling them; what
        // counts is the amount and variety of syntax.
        s += "    if t.len() > 5 { out.push(t); } else { out.push(i); }\n";
        s += "  }\n";
        s += "  let m = #{a: 1, b: \"two\", c: [1, 2, 3]};\n";
        s += "  m.d = out.len();\n";
        s += "  m\n";
        s += "}\n";
    }
    return s;
}

void BM_RhaiBuildEngineWithApi(benchmark::State& state) {
    const std::string source = two_hundred_lines();
    for (auto _ : state) {
        // Engine and script are made anew in each iteration, so setting up the API is paid every
        // time.
        auto script = script_engine::rhai::build_engine(source, "bench.rhai", 0);
        benchmark::DoNotOptimize(script);
    }
}
BENCHMARK(BM_RhaiBuildEngineWithApi)->Unit(benchmark::kMicrosecond);

void BM_RhaiCompileBareEngine(benchmark::State& state) {
    const std::string source = two_hundred_lines();
    ::corvane::rhai::Engine engine;
    for (auto _ : state) {
        // The engine was made before the loop and is reused, which leaves compiling as the timed
        // work. The gap to BM_RhaiBuildEngineWithApi is what a fresh engine with the script API
        // adds.
        auto ast = engine.compile(source, "bench.rhai");
        benchmark::DoNotOptimize(ast);
    }
}
BENCHMARK(BM_RhaiCompileBareEngine)->Unit(benchmark::kMicrosecond);

void BM_RhaiBridgeCallEcho(benchmark::State& state) {
    // Returning the argument unchanged keeps the script's own work near zero while the value still
    // has to travel in and back out.
    auto script = script_engine::rhai::build_engine("fn run(args) { args }", "bench.rhai", 0).value();
    const Json arg = bench::kilobyte_argument();
    for (auto _ : state) {
        auto r = script_engine::rhai::call_fn(script, "run", {arg}, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiBridgeCallEcho)->Unit(benchmark::kMicrosecond);

void BM_RhaiEngineCallEchoConverted(benchmark::State& state) {
    auto script = script_engine::rhai::build_engine("fn run(args) { args }", "bench.rhai", 0).value();
    // Converted once, ahead of the loop. The script is built just as in BM_RhaiBridgeCallEcho, so
    // the two benchmarks differ in the way of calling and not in the engine.
    const script::Value arg = ::corvane::rhai::json_to_value(bench::kilobyte_argument());
    for (auto _ : state) {
        // Goes straight to the engine held by the script, past the bridge's call_fn, so neither
        // the JSON conversion nor the bridge's other work per call is counted.
        auto r = script.engine->call_fn(script.ast, "run", {arg});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiEngineCallEchoConverted)->Unit(benchmark::kMicrosecond);

void BM_JsCallEcho(benchmark::State& state) {
    // The same echo in JavaScript with the same argument, compiled before the loop as the Rhai one
    // is.
    auto script = script_engine::js::compile("function run(args) { return args; }", "bench.js", 0).value();
    const Json arg = bench::kilobyte_argument();
    for (auto _ : state) {
        auto r = script_engine::js::call_fn(script, "run", {arg}, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JsCallEcho)->Unit(benchmark::kMicrosecond);

std::shared_ptr<StateStore> memory_store() {
    // Each call opens a store of its own in memory, so the benchmarks share no data and file
    // access stays out of the figures.
    auto store = StateStore::open(":memory:").value();
    const auto scope = StateScope::parse("session", "s1").value();
    (void)store->set(scope, "k", Json("value"), std::nullopt);
    return store;
}

void BM_RhaiThousandStateGets(benchmark::State& state) {
    // The script counts the reads that return something other than the unit value (), so n reaches
    // 1000 when every read finds the key.
    auto script = script_engine::rhai::build_engine(
                      "fn run() { let n = 0; for i in 0..1000 { if state_get(\"session\", \"k\") != () { n += 1; } } n }",
                      "bench.rhai", 0)
                      .value();
    script_engine::ScriptCallContext ctx;
    ctx.state_store = memory_store();
    // Must match the "s1" that memory_store wrote under: the script names just the scope kind
    // "session" and the key, and the session itself comes from this context.
    ctx.session_id = "s1";
    for (auto _ : state) {
        auto r = script_engine::rhai::call_fn(script, "run", {}, ctx);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiThousandStateGets)->Unit(benchmark::kMillisecond);

void BM_DirectThousandStateGets(benchmark::State& state) {
    auto store = memory_store();
    // Parsed once outside the loop, whereas the script passes its scope as text on every read;
    // that difference is part of what the comparison shows.
    const auto scope = StateScope::parse("session", "s1").value();
    for (auto _ : state) {
        int n = 0;
        for (int i = 0; i < 1000; ++i)
            if (auto v = store->get(scope, "k"); v.ok() && *v) ++n;
        // Using the count keeps the thousand reads from being optimised away.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DirectThousandStateGets)->Unit(benchmark::kMillisecond);

}  // namespace
