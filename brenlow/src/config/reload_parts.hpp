#pragma once
// The steps of the agent reload that read files: the agent files, and the
// tool and hook files they name. Each file that does not read keeps what it
// gave at the previous load (`previous`) and is written into the new
// record's problems; what did read goes into the new record.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_problem.hpp"
#include "corvane/kernel/tool_factory.hpp"

namespace corvane {
class HookRegistry;
class TemplateShelf;
class ToolCatalog;
}  // namespace corvane

namespace brenlow::config::reload_parts {

struct AgentsRead {
    std::vector<corvane::AgentConfig> templates;  // those read, and the kept ones of files that did not read
    std::size_t files = 0;                        // agent files found
    bool any_read = false;                        // at least one of them read
};

// The templates of the agents folder. An agent file that does not read puts
// the templates it gave at the previous load (as the kernel holds them) in
// its place, unless a file that did read gives the same name.
boost::asio::awaitable<AgentsRead> read_agents(corvane::TemplateShelf& shelf, const std::string& agents_dir,
                                               const corvane::config::ConfigLoadRecord& previous,
                                               corvane::config::ConfigLoadRecord& record);

// File path -> the name of the tool or hook it gives at this load.
using LoadedNames = std::map<std::string, std::string>;

// Registers the tools of the templates' tool files and names them in the
// templates that list the file. A file that does not read keeps the tool it
// gave before (still registered), and its name.
boost::asio::awaitable<LoadedNames> load_tools(corvane::ToolCatalog& catalog, std::vector<corvane::AgentConfig>& templates,
                                               const corvane::ToolLoaders& loaders,
                                               const corvane::config::ConfigLoadRecord& previous,
                                               corvane::config::ConfigLoadRecord& record);

// The same for the hook files.
boost::asio::awaitable<LoadedNames> load_hooks(corvane::HookRegistry& registry, std::vector<corvane::AgentConfig>& templates,
                                               const corvane::ToolLoaders& loaders,
                                               const corvane::config::ConfigLoadRecord& previous,
                                               corvane::config::ConfigLoadRecord& record);

// "Agent file <file> did not read (line 3: <error>)", the head of the
// records that say what became of a file.
std::string did_not_read(std::string_view what, const corvane::config::ConfigProblem& problem);

}  // namespace brenlow::config::reload_parts
