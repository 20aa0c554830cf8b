/*
 * Binds the generic YAML reader to the budgets, single-agent and agents-list types, so that
 * callers need only plain functions; results and errors pass through unchanged.
 */
#include "corvane/config/config_yaml.hpp"

#include "corvane/config/readers.hpp"

namespace corvane::config_yaml {

using namespace corvane::config;

Result<BudgetsFile, ConfigError> read_budgets_file(std::string_view text, std::string_view file) {
    return read_yaml_text<BudgetsFile>(text, file);
}

Result<AgentConfig, ConfigError> read_agent_config(std::string_view text, std::string_view file) {
    return read_yaml_text<AgentConfig>(text, file);
}

Result<AgentsFile, ConfigError> read_agents_file(std::string_view text, std::string_view file) {
    return read_yaml_text<AgentsFile>(text, file);
}

}  // namespace corvane::config_yaml
