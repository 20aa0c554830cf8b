// The office-documents tool's own work around Tabulon: the CSV of a
// spreadsheet view, and the result archive next to writing the same bytes to
// one plain file (the disk's own bound).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "corvane/util/json.hpp"
#include "corvane_tools/tessfold/documents.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;
namespace fs = std::filesystem;

// A view of 10,000 rows of 10 cells: texts, numbers, and texts that need quoting.
const std::string& view_json() {
    static const std::string text = [] {
        Json rows = Json::array();
        for (int r = 1; r <= 10000; ++r) {
            Json cells = Json::object();
            for (int c = 0; c < 10; ++c) {
                const std::string ref = fmt::format("{}{}", static_cast<char>('A' + c), r);
                if (c % 3 == 0) cells[ref] = fmt::format("item {}", r);
                else if (c % 3 == 1) cells[ref] = r * 1.5;
                else cells[ref] = "a, \"quoted\" cell";
            }
            rows.push_back({{"cells", std::move(cells)}});
        }
        return Json{{"data", {{"sheets", Json::array({Json{{"rows", std::move(rows)}}})}}}}.dump();
    }();
    return text;
}

void BM_ReadSheets(benchmark::State& state) {
    const std::string& text = view_json();
    for (auto _ : state) {
        auto csv = tessfold::read_sheets(text);
        benchmark::DoNotOptimize(csv);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ReadSheets)->Unit(benchmark::kMillisecond);

// 500 files of 100 KiB (50 MB) in a fresh folder.
struct ZipInput {
    fs::path dir;
    std::vector<tessfold::ZipEntry> entries;
    std::string all;  // the same bytes in one piece
    ZipInput() {
        dir = fs::temp_directory_path() / ("tessfold-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string block(100 * 1024, '\0');
        for (int i = 0; i < 500; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 31 + i) & 0xFF);
            const fs::path path = dir / ("part_" + std::to_string(i) + ".docx");
            std::ofstream(path, std::ios::binary) << block;
            entries.push_back({"part_" + std::to_string(i) + ".docx", path});
            all += block;
        }
    }
    ~ZipInput() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

ZipInput& zip_input() {
    static ZipInput input;
    return input;
}

void BM_WriteZip(benchmark::State& state) {
    ZipInput& input = zip_input();
    const fs::path zip = input.dir / "out.zip";
    for (auto _ : state) {
        auto written = tessfold::write_zip(input.entries, zip);
        if (!written) state.SkipWithError(written.error().c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.all.size()));
}
BENCHMARK(BM_WriteZip)->Unit(benchmark::kMillisecond);

// Baseline: the same bytes written to one plain file.
void BM_WritePlainFile(benchmark::State& state) {
    ZipInput& input = zip_input();
    const fs::path file = input.dir / "out.bin";
    for (auto _ : state) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << input.all;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.all.size()));
}
BENCHMARK(BM_WritePlainFile)->Unit(benchmark::kMillisecond);

}  // namespace
