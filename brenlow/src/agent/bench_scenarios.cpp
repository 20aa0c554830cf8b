#include "brenlow/agent/agent.hpp"
#include "brenlow/bench/bench_file.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::agent {

std::vector<BenchScenarioRow> list_bench_scenarios(const std::filesystem::path& agents_dir,
                                                                 const std::string& folder,
                                                                 const std::string& template_name) {
    std::vector<BenchScenarioRow> rows;
    if (folder.empty()) return rows;
    std::error_code ec;
    std::filesystem::directory_iterator it(agents_dir / folder / "bench", ec);
    if (ec) return rows;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".yaml") continue;
        auto text = corvane::config::read_utf8_file(path.string());
        if (!text) continue;
        auto summary = bench::read_bench_file_summary(*text, path.string());
        if (!summary || summary->model != template_name) continue;
        std::string file = path.filename().string();
        if (!corvane::util::is_valid_utf8(file)) file.clear();
        for (const auto& scenario : summary->scenarios) rows.push_back({file, scenario.name, scenario.turns.size()});
    }
    return rows;
}

}  // namespace brenlow::agent
