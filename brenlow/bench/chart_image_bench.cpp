// Chart blocks drawn as 800 × 500 PNG pictures: time per picture and PNG size.
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brenlow/visual/chart_image.hpp"

namespace {

using corvane::Json;
using corvane::api::ChartSeries;
using corvane::api::ChartSpec;
using corvane::api::ChartType;

// Smooth but irregular values, the same in every run.
double wave(std::size_t i, std::size_t series) {
    const double x = static_cast<double>(i);
    // The sine adds at most 30 and the cosine at most 10, so values stay between 10 and 90 and are
    // usable as pie slices too. For i = 0 and series = 0 this gives 50 + 0 + 10 = 60. The series
    // number shifts only the sine, which keeps the lines of one chart apart.
    return 50 + 30 * std::sin(x * 0.37 + static_cast<double>(series)) + 10 * std::cos(x * 1.3);
}

ChartSpec make_spec(ChartType type, std::size_t series, std::size_t points, bool labels) {
    ChartSpec spec;
    spec.type = type;
    spec.title = "Quarterly revenue by region";
    // Without labels the list stays empty, so the long line, area and scatter charts leave label
    // text out of the spec.
    if (labels) {
        for (std::size_t i = 0; i < points; ++i) spec.labels.emplace_back(fmt::format("L{}", i));
    }
    for (std::size_t s = 0; s < series; ++s) {
        ChartSeries one{fmt::format("series {}", s), {}};
        for (std::size_t i = 0; i < points; ++i) one.values.emplace_back(wave(i, s));
        spec.series.push_back(std::move(one));
    }
    return spec;
}

void run(benchmark::State& state, const ChartSpec& spec) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = brenlow::visual::render_chart_png(spec, 800, 500);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            // SkipWithError does not leave a range-based loop by itself, so the return is needed;
            // it also keeps the failed result from being dereferenced below.
            return;
        }
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    // The size of the last picture drawn, not a sum: the spec is the same in every iteration, so
    // one size stands for the run.
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_ChartBar12x3(benchmark::State& state) { run(state, make_spec(ChartType::Bar, 3, 12, true)); }
void BM_ChartLine200(benchmark::State& state) { run(state, make_spec(ChartType::Line, 1, 200, false)); }
void BM_ChartArea200(benchmark::State& state) { run(state, make_spec(ChartType::Area, 1, 200, false)); }
void BM_ChartScatter500(benchmark::State& state) { run(state, make_spec(ChartType::Scatter, 1, 500, false)); }
void BM_ChartPie8(benchmark::State& state) { run(state, make_spec(ChartType::Pie, 1, 8, true)); }

BENCHMARK(BM_ChartBar12x3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartLine200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartArea200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartScatter500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPie8)->Unit(benchmark::kMillisecond);

}  // namespace
