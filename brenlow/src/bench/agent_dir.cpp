/*
 * Finds the folder under agents_dir whose agent.yaml gives the wanted template name; the folder's
 * own name is not compared. The first match in directory order wins, and a directory that cannot
 * be listed gives nothing.
 */
#include "brenlow/bench/agent_dir.hpp"

#include "brenlow/bench/bench_file.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::bench {

std::optional<std::string> find_agent_dir(const std::filesystem::path& agents_dir, const std::string& template_name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(agents_dir, ec);
    if (ec) return std::nullopt;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        auto text = corvane::config::read_utf8_file((it->path() / "agent.yaml").string());
        if (!text) continue;
        auto named = read_agent_name(*text);
        if (!named || named->name != template_name) continue;
        std::string folder = it->path().filename().string();
        // A match whose folder name is not UTF-8 ends the search without a result.
        if (!corvane::util::is_valid_utf8(folder)) return std::nullopt;
        return folder;
    }
    return std::nullopt;
}

}  // namespace brenlow::bench
