/*
 * Reads the agent folder during a reload and settles what stands in for a file that fails. A good
 * file hands over its templates and its names go into the new record. For a failed one, the names
 * come from the previous record and the templates themselves from the shelf. Both kinds end up in
 * one list, so the caller need not tell them apart.
 */
#include <set>

#include "brenlow/config/watcher.hpp"
#include "corvane/config/load.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "reload_parts.hpp"

namespace brenlow::config::reload_parts {

using corvane::AgentConfig;
using corvane::config::ConfigProblem;
namespace log = corvane::log;

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
    return out;
}

}  // namespace

// A line of 0 counts as unknown and is left out, which gives "Agent file a.yaml did not read (bad
// indent)".
std::string did_not_read(std::string_view what, const ConfigProblem& problem) {
    std::string out = std::string(what) + " " + problem.file + " did not read (";
    if (problem.line) out += "line " + std::to_string(problem.line) + ": ";
    return out + problem.error + ")";
}

boost::asio::awaitable<AgentsRead> read_agents(corvane::TemplateShelf& shelf, const std::string& agents_dir,
                                               const corvane::config::ConfigLoadRecord& previous,
                                               corvane::config::ConfigLoadRecord& record) {
    std::vector<corvane::config::AgentFileRead> reads = corvane::config::read_agent_files(agents_dir);
    AgentsRead out;
    out.files = reads.size();
    std::set<std::string> fresh;
    // The names need a pass of their own before the main loop: a failed file may come ahead of the
    // good one that now gives its template, and the main loop moves the templates away.
    for (const auto& read : reads)
        for (const auto& t : read.templates) fresh.insert(t.name);
    out.any_read = !fresh.empty();

    for (auto& read : reads) {
        if (!read.problem) {
            std::vector<std::string> names;
            for (auto& t : read.templates) {
                names.push_back(t.name);
                out.templates.push_back(std::move(t));
            }
            record.agent_files[read.file] = std::move(names);
            continue;
        }
        ConfigProblem problem = std::move(*read.problem);
        std::vector<AgentConfig> kept;
        if (auto it = previous.agent_files.find(read.file); it != previous.agent_files.end()) {
            for (const auto& name : it->second) {
                if (fresh.contains(name)) continue;  // another file gives it now
                std::optional<AgentConfig> held = co_await shelf.get(name);
                if (held) kept.push_back(std::move(*held));
            }
        }
        // With nothing kept, the agents stay as the reader filled them in and the file gets no
        // record entry. Otherwise the list is narrowed to the templates the shelf still held, and
        // the entry lets a second failed reload in a row find them again.
        if (!kept.empty()) {
            problem.agents.clear();
            for (const auto& t : kept) problem.agents.push_back(t.name);
            problem.kept_previous = true;
            record.agent_files[read.file] = problem.agents;
        }
        const bool one = problem.agents.size() == 1;
        const std::string agents = (one ? "agent " : "agents ") + quoted_list(problem.agents);
        log::error(kReloadLogTarget,
                   did_not_read("Agent file", problem) + " — " + agents +
                       (problem.kept_previous ? (one ? " keeps its" : " keep their") +
                                                    std::string(" previous version until the file reads")
                                              : std::string(one ? " is" : " are") + " not served until the file reads"),
                   {{"file", problem.file}, {"line", problem.line}, {"error", problem.error}});
        // The templates and the problem are moved only now because the log call above still reads
        // the problem.
        for (auto& t : kept) out.templates.push_back(std::move(t));
        record.problems.push_back(std::move(problem));
    }
    co_return out;
}

}  // namespace brenlow::config::reload_parts
