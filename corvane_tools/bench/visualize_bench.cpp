// The visualize tool's pipeline over 100 000 rows: a filter, a grouping with
// two metrics and a sort (rows per second).
#include <benchmark/benchmark.h>

#include "corvane_tools/visualize/pipeline.hpp"

namespace {

using corvane::Json;

std::vector<Json> sales_rows(std::size_t n) {
    const char* regions[] = {"north", "south", "east", "west", "centre", "islands", "coast", "hills"};
    std::vector<Json> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Json row = Json::object();
        row["region"] = regions[i % 8];
        row["month"] = static_cast<int>(i % 12) + 1;
        row["amount"] = static_cast<double>((i * 7919) % 1000) / 10.0;
        row["units"] = std::to_string(i % 50);
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_VisualizePipeline100k(benchmark::State& state) {
    const std::vector<Json> rows = sales_rows(100000);
    const Json args = Json::parse(R"({"filter":{"amount":{"gte":10}},"group_by":"region",
        "aggregate":{"count":true,"sum":"amount","avg":"units"},"sort":{"by":"sum_amount","dir":"desc"}})");
    for (auto _ : state) {
        auto built = corvane::tools::visualize_tool::run_pipeline(args, rows);
        if (!built) {
            state.SkipWithError(built.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(built);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_VisualizePipeline100k)->Unit(benchmark::kMillisecond);

}  // namespace
