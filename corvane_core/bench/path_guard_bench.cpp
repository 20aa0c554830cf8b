// What the path guard adds to reading a small file a call names: the read
// through the server's default rules (resolving, opening without links, the
// checks by name and by what the file is) beside a plain read of the same
// file.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench_dir.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/platform/random_access_file.hpp"

namespace {

using namespace corvane;

struct Layout {
    bench::BenchDir dir;
    std::string file = dir.file("notes.txt");
    platform::PathRules rules;
    Layout() {
        std::ofstream(file) << std::string(4096, 'x');
        config::ServerConfig server;  // every store of the defaults protected
        rules = tool_reach_for(server, "config").files.with_allowed({dir.file("")});
    }
};

void BM_GuardedRead4KiB(benchmark::State& state) {
    Layout layout;
    for (auto _ : state) {
        auto read = platform::read_permitted_file(layout.file, layout.rules);
        if (!read) state.SkipWithError(read.error().message.c_str());
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_GuardedRead4KiB)->Unit(benchmark::kMicrosecond);

// Baseline: the same file read without any check.
void BM_PlainRead4KiB(benchmark::State& state) {
    Layout layout;
    for (auto _ : state) {
        auto read = platform::read_file_bytes(layout.file);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_PlainRead4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
