#include "loadwren/bench_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "corvane/config/readers.hpp"
#include "corvane/util/utf8.hpp"

namespace loadwren {

namespace fs = std::filesystem;

std::optional<BenchFile> read_bench_file(std::string_view text) {
    auto file = corvane::config::read_yaml_text<BenchFile>(text);
    if (!file) return std::nullopt;
    return std::move(*file);
}

namespace {

// The extension is what follows the last dot of the name, and a name whose
// only dot leads it has none.
bool has_yaml_extension(const fs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "yaml") == 0;
}

// The file's text; empty when it cannot be read or is not UTF-8.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !corvane::util::is_valid_utf8(text)) return {};
    return text;
}

}  // namespace

std::vector<BenchEntry> discover_bench_files(const fs::path& root) {
    std::vector<BenchEntry> out;
    std::error_code ec;
    fs::directory_iterator agents(root / "config" / "agents", ec);
    if (ec) return out;
    for (auto agent = fs::begin(agents); agent != fs::end(agents); agent.increment(ec)) {
        if (ec) break;
        const fs::path bench = agent->path() / "bench";
        if (!fs::is_directory(bench, ec)) continue;
        std::error_code list_ec;
        fs::directory_iterator files(bench, list_ec);
        if (list_ec) continue;
        for (auto file = fs::begin(files); file != fs::end(files); file.increment(list_ec)) {
            if (list_ec) break;
            if (!has_yaml_extension(file->path())) continue;
            if (auto read = read_bench_file(file_text(file->path())))
                out.push_back(BenchEntry{std::move(read->model), std::move(read->scenarios)});
        }
    }
    return out;
}

}  // namespace loadwren
