// Script calls: the cost of one JavaScript call against a bare engine
// evaluation, string and array work against the Rhai interpreter, and one
// run_io round trip against a blocking-pool round trip and against the start
// and join of a bare thread with the same stack (the part no run_io can avoid,
// since every call has a thread of its own).
#include <benchmark/benchmark.h>
#include <quickjs.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>

#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/thread.hpp"
#include "corvane/rhai/engine.hpp"
#include "corvane/script_engine/js.hpp"
#include "corvane/script_engine/run_io.hpp"

#include "bench_arguments.hpp"

using namespace corvane;

namespace {

// Sets the costs of script calls beside floors that do less. Scripts are compiled before timing,
// so the call benchmarks measure calls; the bare QuickJS floor instead builds and frees its
// runtime in each iteration. work_script writes the same job in JavaScript and Rhai for the string
// and array pair. The last three compare ways of handing work to another thread and waiting for
// it, each with a body that does next to nothing.
const char* kEmptyRun = "function run(args) {}";

void BM_JsCallEmptyRun(benchmark::State& state) {
    auto script = script_engine::js::compile(kEmptyRun, "bench.js", 0).value();
    // The function ignores its argument, yet the call is still given about a kilobyte of JSON, so
    // passing it in is part of the measured cost.
    const Json arg = bench::kilobyte_argument();
    for (auto _ : state) {
        auto r = script_engine::js::call_fn(script, "run", {arg}, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JsCallEmptyRun)->Unit(benchmark::kMicrosecond);

// The floor: a runtime, a context and one evaluation, nothing else.
void BM_JsBareEvalFloor(benchmark::State& state) {
    // A std::string supplies both the length and the terminating null that JS_Eval expects after
    // the text.
    const std::string source = kEmptyRun;
    for (auto _ : state) {
        JSRuntime* rt = JS_NewRuntime();
        JSContext* ctx = JS_NewContext(rt);
        // Evaluating this source defines run without calling it.
        JSValue v = JS_Eval(ctx, source.c_str(), source.size(), "eval_script", JS_EVAL_TYPE_GLOBAL);
        // Release goes inside out: the value needs its context and the context its runtime, so
        // another order would use freed memory.
        JS_FreeValue(ctx, v);
        JS_FreeContext(ctx);
        JS_FreeRuntime(rt);
    }
}
BENCHMARK(BM_JsBareEvalFloor)->Unit(benchmark::kMicrosecond);

// Twenty blocks of about ten lines of string and array work.
std::string work_script(bool javascript) {
    std::string s = javascript ? "function run(args) {\n  var out = [];\n" : "fn run(args) {\n  let out = [];\n";
    for (int b = 0; b < 20; ++b) {
        // The number gives each block its own variables (a0, s0, p0, then a1 and so on), since all
        // twenty blocks share one function. The JavaScript loop counters k and i do repeat, which
        // var permits.
        const std::string n = std::to_string(b);
        if (javascript) {
            s += "  var a" + n + " = [];\n";
            s += "  for (var k = 0; k < 20; k++) {\n";
            s += "    a" + n + ".push('item' + k + '-" + n + "');\n";
            s += "  }\n";
            s += "  var s" + n + " = '';\n";
            s += "  for (var i = 0; i < a" + n + ".length; i++) {\n";
            s += "    s" + n + " += a" + n + "[i] + ',';\n";
            s += "  }\n";
            s += "  var p" + n + " = s" + n + ".split(',');\n";
            // In block 0 the items are "item0-0" to "item19-0": ten of 7 characters and ten of 8,
            // or 170 with a comma after each. The trailing comma makes split return 21 parts, the
            // last one empty, so 191 is pushed.
            s += "  out.push(p" + n + ".length + s" + n + ".length);\n";
        } else {
            s += "  let a" + n + " = [];\n";
            s += "  for k in 0..20 {\n";
            s += "    a" + n + ".push(\"item\" + k + \"-" + n + "\");\n";
            s += "  }\n";
            s += "  let s" + n + " = \"\";\n";
            s += "  for x in a" + n + " {\n";
            s += "    s" + n + " += x + \",\";\n";
            s += "  }\n";
            s += "  let p" + n + " = s" + n + ".split(\",\");\n";
            s += "  out.push(p" + n + ".len() + s" + n + ".len());\n";
        }
    }
    // Each block pushed one number, so both versions return 20. Rhai returns the last expression,
    // which therefore has no semicolon.
    s += javascript ? "  return out.length;\n}\n" : "  out.len()\n}\n";
    return s;
}

void BM_JsStringArrayWork(benchmark::State& state) {
    auto script = script_engine::js::compile(work_script(true), "work.js", 0).value();
    for (auto _ : state) {
        auto r = script_engine::js::call_fn(script, "run", {Json::object()}, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JsStringArrayWork)->Unit(benchmark::kMicrosecond);

void BM_RhaiStringArrayWork(benchmark::State& state) {
    // This engine is called directly, without the script bridge, while BM_JsStringArrayWork goes
    // through js::call_fn and includes that layer's cost.
    rhai::Engine engine;
    auto ast = engine.compile(work_script(false), "work.rhai");
    // Leaves before the loop when the script doesn't compile, because the loop dereferences ast.
    if (!ast.ok()) {
        state.SkipWithError(ast.error().render().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = engine.call_fn(*ast, "run", {rhai::Value()});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RhaiStringArrayWork)->Unit(benchmark::kMicrosecond);

void BM_RunIoRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        // The coroutine finishes without waiting for anything, so what remains is the cost of the
        // round trip itself.
        auto r = script_engine::run_io<int>([]() -> boost::asio::awaitable<Result<int, std::string>> { co_return 1; });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunIoRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ThreadStartJoinFloor(benchmark::State& state) {
    for (auto _ : state) {
        auto t = platform::StackThread::start([] {});
        benchmark::DoNotOptimize(t);
        // Joining is timed along with starting, since a run_io call also has to wait for its
        // thread's work to end.
        t->join();
    }
}
BENCHMARK(BM_ThreadStartJoinFloor)->Unit(benchmark::kMicrosecond);

void BM_RunBlockingNoop(benchmark::State& state) {
    boost::asio::io_context io;
    for (auto _ : state) {
        boost::asio::co_spawn(io, platform::run_blocking([] { return 1; }), boost::asio::detached);
        // Returns once the context has no work left, that is, after the coroutine has resumed with
        // its result and finished.
        io.run();
        // Running out of work leaves the context stopped; without the restart, the next run()
        // would return at once and the new coroutine would not be driven.
        io.restart();
    }
}
BENCHMARK(BM_RunBlockingNoop)->Unit(benchmark::kMicrosecond);

}  // namespace
