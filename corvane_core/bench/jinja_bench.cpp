// The template engine on a typical configuration template: about 200
// characters with 5 substitutions, compiled and rendered on every call (as
// the fetch and workflow layers do).
#include <benchmark/benchmark.h>

#include "corvane/jinja.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;

namespace {

// Times template work split into stages, so the figures can be compared. Two benchmarks compile
// the template inside the timed loop, one rendering from a ready context and the other from the
// JSON value itself. A third compiles beforehand and times rendering alone, and the last renders a
// filtered loop over 100 items. The first three share this template and the input below, so their
// differences come from the stage that is timed.
const char* kTemplate =
    "Search results for {{ input.query }} in {{ input.city | upper }}: showing page {{ input.page }} "
    "of {{ input.pages }}, sorted by {{ input.sort | default('relevance') }}. Please summarise the "
    "listed items briefly.";

// Parsed on the first call and kept until the program ends, so the reference stays valid and the
// calls made inside a timed loop don't parse the text again.
const Json& input_json() {
    static const Json j = Json::parse(
        R"({"input":{"query":"flats with a balcony","city":"Kazan","page":2,"pages":14,"sort":"price"}})");
    return j;
}

void BM_JinjaCompileAndRender(benchmark::State& state) {
    auto env = jinja::default_environment();
    auto ctx = jinja::Context::from_json(input_json()).value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto t = env->compile(kTemplate);
        auto out = t->render(ctx);
        // The sum is handed to DoNotOptimize after the loop, which keeps the size reads from being
        // dropped as unused.
        bytes += out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["template_chars"] = static_cast<double>(std::char_traits<char>::length(kTemplate));
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_JinjaCompileAndRender);

void BM_JinjaCompileAndRenderFromJson(benchmark::State& state) {
    auto env = jinja::default_environment();
    for (auto _ : state) {
        auto t = env->compile(kTemplate);
        auto out = t->render_json(input_json());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_JinjaCompileAndRenderFromJson);

void BM_JinjaRenderCompiled(benchmark::State& state) {
    auto env = jinja::default_environment();
    // Compiled before timing starts, so the gap to BM_JinjaCompileAndRender is roughly the cost of
    // compiling.
    auto t = env->compile(kTemplate).value();
    auto ctx = jinja::Context::from_json(input_json()).value();
    for (auto _ : state) {
        auto out = t.render(ctx);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_JinjaRenderCompiled);

void BM_JinjaLoopOverItems(benchmark::State& state) {
    auto env = jinja::default_environment();
    Json items = Json::array();
    // Prices run 0, 10, ... 990, which lets the template's filter split the list.
    for (int i = 0; i < 100; ++i) items.push_back({{"name", "item " + std::to_string(i)}, {"price", i * 10}});
    auto ctx = jinja::Context::from_json(Json{{"items", items}}).value();
    // The test is strict: item 10 costs exactly 100 and is left out, so items 11 to 99 pass and 89
    // of the 100 write a line.
    auto t = env->compile("{% for it in items if it.price > 100 %}{{ loop.index }}. {{ it.name | title }}: {{ it.price }}\n{% endfor %}")
                 .value();
    for (auto _ : state) {
        auto out = t.render(ctx);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_JinjaLoopOverItems);

}  // namespace
