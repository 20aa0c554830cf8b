// The tool layer's own cost beside what it builds on: the character window
// of fs_read against a byte cut of the same range, and one shell tool call
// against starting the program directly.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "corvane/platform/process.hpp"
#include "corvane_tools/builtin/char_window.hpp"
#include "corvane_tools/shell/shell_tool.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;

// 10 MB of Latin, Cyrillic and emoji text.
const std::string& mixed_text() {
    static const std::string text = [] {
        const char* pieces[] = {"word ", "\xd1\x81\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe ", "\xf0\x9f\x98\x80 "};
        std::string t;
        for (std::size_t i = 0; t.size() < (std::size_t{10} << 20); ++i) t += pieces[i % 3];
        return t;
    }();
    return text;
}

void BM_FsReadWindowNearEnd(benchmark::State& state) {
    const std::string& text = mixed_text();
    for (auto _ : state) {
        auto page = builtin_tools::char_window(text, 4'000'000, 8000, builtin_tools::PageNote::total_only);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_FsReadWindowNearEnd);

// Baseline: the same amount cut by bytes, no counting.
void BM_ByteSubstrNearEnd(benchmark::State& state) {
    const std::string& text = mixed_text();
    for (auto _ : state) {
        auto page = text.substr(text.size() - 40000, 32000);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ByteSubstrNearEnd);

void BM_ShellToolTrue(benchmark::State& state) {
    auto parsed = shell_tool::parse_config("kind: shell_tool\nname: t\ncommand: 'true'\n");
    shell_tool::ShellTool tool(**parsed);
    boost::asio::io_context io;
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(io, tool.execute(Json::object()), boost::asio::use_future);
        io.restart();
        io.run();
        benchmark::DoNotOptimize(done.get());
    }
}
BENCHMARK(BM_ShellToolTrue)->Unit(benchmark::kMicrosecond);

// Baseline: the program started directly.
void BM_RunProcessTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::run_process("true", {}));
}
BENCHMARK(BM_RunProcessTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
