// The PDF tool against a hostile document: 2,000 pages that all draw one
// Flate-compressed content stream of 100 lines of 500 letters (100 million
// letters of text from a file of a few dozen kilobytes), downloaded from the
// loopback site and read through the tool as a model's call reads it.
//
// `unbounded` lifts the tool's limits (the whole document is read, as it was
// before the limits); `defaults` keeps them. The extraction runs on the
// blocking pool, so the CPU time is the process's (getrusage), and the peak
// RSS is the process's high-water mark: run each case in its own process,
//   corvane_tools_bench --benchmark_filter='BM_HostilePdf/defaults'
//   corvane_tools_bench --benchmark_filter='BM_HostilePdf/unbounded'
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <stdexcept>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane_tools/pdf/pdf_tool.hpp"
#include "pdf/pdf_fixture.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;

struct PdfUsage {
    double cpu_secs = 0;
    double peak_rss_mb = 0;
};

PdfUsage usage_now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {secs(usage.ru_utime) + secs(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

struct HostileSite {
    corvane::testkit::FixtureSite server;
    std::size_t document_bytes = 0;
    HostileSite() {
        const std::string pdf =
            tools::testkit::compressed_pdf(tools::testkit::shared_stream_pdf(2000, std::string(500, 'x'), 100, 1, 7));
        if (pdf.empty()) throw std::runtime_error("qpdf did not compress the document");
        document_bytes = pdf.size();
        server.set("/hostile.pdf", {200, {{"Content-Type", "application/pdf"}}, pdf});
    }
};

HostileSite& hostile_site() {
    static HostileSite s;
    return s;
}

void BM_HostilePdf(benchmark::State& state, const std::string& limits) {
    HostileSite& hostile = hostile_site();
    auto loaded = pdf_tool::parse_config("kind: pdf_tool\nname: r\ndescription: d\nparameters: {}\nfetch:\n  url: \"" +
                                         hostile.server.url("/hostile.pdf") + "\"\n" + limits);
    if (!loaded || !loaded->has_value()) throw std::runtime_error("the tool file did not load");
    pdf_tool::PdfTool tool(std::move(**loaded));
    const PdfUsage before = usage_now();
    std::size_t answer = 0;
    for (auto _ : state) {
        const ToolResult result = corvane::testkit::run(tool.execute(Json::object()));
        answer = result.content.size();
        benchmark::DoNotOptimize(answer);
    }
    const PdfUsage after = usage_now();
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = (after.cpu_secs - before.cpu_secs) / runs;
    state.counters["peak_rss_mb"] = after.peak_rss_mb;
    state.counters["rss_growth_mb"] = after.peak_rss_mb - before.peak_rss_mb;
    state.counters["document_kb"] = static_cast<double>(hostile.document_bytes) / 1024.0;
    state.counters["answer_bytes"] = static_cast<double>(answer);
}
BENCHMARK_CAPTURE(BM_HostilePdf, defaults, std::string())->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_HostilePdf, unbounded,
                  std::string("pdf: {max_pages: 1000000, max_text_bytes: 1000000000000, max_extract_secs: 100000}\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
