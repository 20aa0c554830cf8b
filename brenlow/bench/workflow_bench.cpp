// Workflow runs: a for_each over 1000 items of a trivial tool step at
// concurrency 1 and 64, next to 1000 direct Kernel::execute_tool calls of the
// same tool (the engine's own cost per item); and one prompt rendered against
// a 100 KiB run context next to a context of a few keys.
#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "brenlow/workflow/engine.hpp"
#include "brenlow/workflow/jinja.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"

namespace {

using corvane::Json;

// Compares running a do-nothing tool through a workflow with calling it straight on the kernel,
// and times prompt rendering separately. A Bench object holds a kernel with the tool registered
// and an engine built on that kernel. Coroutine work goes through a helper that runs it to
// completion on its own io_context, so the benchmark loops stay synchronous.
class NoopTool : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(Json) override { co_return corvane::ToolResult::ok("ok"); }
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 204800 becomes 200 MiB. It is the high-water mark of the
    // whole process and never falls, so a benchmark that runs later also shows the peaks of
    // earlier ones.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_on_fresh_context(boost::asio::awaitable<void> work) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(work), boost::asio::detached);
    // Blocks until the context has no work left, which is what makes the call synchronous. The
    // detached token drops an exception that escapes the coroutine, so a failure there does not
    // reach the caller.
    io.run();
}

struct Bench {
    Bench() {
        corvane::RegisteredTool tool;
        tool.definition = corvane::ToolDefinition{"noop", "does nothing", Json::object(), std::nullopt};
        tool.handler = std::make_shared<NoopTool>();
        // The kernel already exists here, as its member initializer runs before the constructor
        // body. Registration has finished when this call returns, so the engine is created on a
        // kernel that knows the tool.
        run_on_fresh_context(kernel->tools().register_tool("noop", std::move(tool)));
        engine = brenlow::workflow::WorkflowEngine::create(kernel, nullptr);
    }
    std::shared_ptr<corvane::Kernel> kernel = std::make_shared<corvane::Kernel>();
    std::shared_ptr<brenlow::workflow::WorkflowEngine> engine;
};

Json items(std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(i);
    return Json{{"items", std::move(list)}};
}

void BM_ForEachTrivialTool(benchmark::State& state) {
    Bench bench;
    // The only thing that varies is the concurrency number spliced into the YAML. A spec that does
    // not read makes value() fail before any timing starts.
    auto spec = brenlow::workflow::read_workflow_spec(
                    "name: fan\nsteps:\n  - id: each\n    type: for_each\n    over: input.items\n    concurrency: " +
                    std::to_string(state.range(0)) +
                    "\n    steps:\n      - {id: call, type: tool, tool: noop, args: {}}\n")
                    .value();
    bench.engine->set_workflows({std::move(spec)});
    const Json input = items(1000);
    for (auto _ : state) {
        // The coroutine uses the lambda's captures, and the lambda is a temporary that lives until
        // the end of this statement. That is long enough only because the helper runs the work
        // before it returns.
        run_on_fresh_context([&]() -> boost::asio::awaitable<void> {
            auto started = co_await bench.engine->start_run("fan", "bench", input);
            benchmark::DoNotOptimize(started);
        }());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ForEachTrivialTool)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DirectExecuteTool(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        run_on_fresh_context([&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 1000; ++i) {
                auto result = co_await bench.kernel->execute_tool("noop", Json::object());
                benchmark::DoNotOptimize(result);
            }
        }());
    }
    // One iteration makes 1000 calls, the same count as the for_each benchmark has items, so the
    // two items-per-second figures can be set side by side.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_DirectExecuteTool)->Unit(benchmark::kMillisecond);

// A run context of about `bytes` bytes besides the two keys the prompt reads.
Json context_of(std::size_t bytes) {
    Json input = {{"title", "the quarterly report"}, {"user", "Ada"}};
    Json notes = Json::array();
    // Each note stands for 100 bytes, though its compact JSON is 95: 92 letters, two quotes and a
    // comma. For 102400 bytes the loop adds 1024 notes; for 0 it adds none, and the key is left
    // out below. The context_bytes counter reports the real size.
    for (std::size_t size = 0; size < bytes; size += 100) notes.push_back(std::string(92, 'n'));
    Json ctx = {{"input", std::move(input)}};
    if (!notes.empty()) ctx["notes"] = std::move(notes);
    return ctx;
}

void BM_RenderPrompt(benchmark::State& state) {
    const Json ctx = context_of(static_cast<std::size_t>(state.range(0)));
    state.counters["context_bytes"] = static_cast<double>(ctx.dump().size());
    for (auto _ : state) {
        auto text = brenlow::workflow::render("Summarise {{ input.title }} for {{ input.user }}.", ctx);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderPrompt)->Arg(0)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
