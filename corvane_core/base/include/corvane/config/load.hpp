#pragma once
// Reading the whole-file configuration documents from disk, with the
// warnings the configuration loader logs (target `corvane_core::config`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/config/config_problem.hpp"

namespace corvane::config {

inline constexpr std::string_view kConfigLogTarget = "corvane_core::config";

// budgets.yaml at `path`. Nothing, silently, when the file cannot be read as
// UTF-8 text; nothing, with the warning "Cannot parse <path>: <reason>", when
// it does not read as a budgets file.
std::optional<BudgetsFile> load_budgets_file(const std::string& path);

// The templates of one agent file: one template, or else the `agents` of an
// agents list. When the text reads as neither, the warning
// "Cannot parse YAML as AgentConfig or AgentsFile: <first> / <second>" and none.
std::vector<AgentConfig> parse_agent_yaml(std::string_view text);

// Why the text of an agent file gives no template, as "<file>: <reason>":
// the reading error of the form the file is written in (an agents list when
// its top mapping has `agents`, otherwise one template) with its key path and
// position, followed by the keys that form does not know, since a misspelt
// required key shows up as one of them:
// "a/agent.yaml: missing field `instructions` at line 1 column 1 (unknown key
// 'instructons' at line 2 — ignored)".
std::string agent_file_problem(std::string_view text, std::string_view file);

// The same reason as a problem record: the file, the line of the failure
// (0 without a position), the reason without the file, and the agents the
// file is taken to give (agent_names_in, else `folder_name`).
ConfigProblem agent_file_failure(std::string_view text, std::string_view file, std::string_view folder_name);

// The texts of the `name` keys of an agent file that does not read as one:
// the top mapping's, then those of its `agents` entries. None when the text
// is not YAML.
std::vector<std::string> agent_names_in(std::string_view text);

// One agent file of the agents folder, as the load read it.
struct AgentFileRead {
    std::string file;
    std::vector<AgentConfig> templates;    // tool, hook and route paths joined; none when it did not read
    std::optional<ConfigProblem> problem;  // why it gave no template
};

// Every agent file of the agents folder at `agents_dir`: one (agent.yaml,
// else agent.yml) per sub-folder, in listing order; the template's tool,
// hook and route file paths are joined to its folder. Logs as
// load_agent_templates does.
std::vector<AgentFileRead> read_agent_files(const std::string& agents_dir);

// Every template of those files, in the same order.
std::vector<AgentConfig> load_agent_templates(const std::string& agents_dir);

// The built-in template list used when the configuration has none.
std::vector<AgentConfig> default_agent_templates();

// Applies the first `agents` entry of the budgets file that names each
// template: its `group` replaces the template's `budget_group`, its `budget`
// the template's `budget`.
void apply_budget_overrides(std::vector<AgentConfig>& templates, const BudgetsFile& budgets);

}  // namespace corvane::config
