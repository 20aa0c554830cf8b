#pragma once
// The reading of YAML configuration documents.
//
// parse_document turns a text into a JSON value, so that a loader can look
// at `kind` (and the keys only the loader reads) before it picks a structure.
// The typed reads turn a text straight into one structure: the structure is
// never built from the JSON value. `file`, when given, names the file in a
// failure.
#include <string_view>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/config/error.hpp"
#include "corvane/config/read.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config_yaml {

using config::ConfigError;

Result<Json, ConfigError> parse_document(std::string_view text, std::string_view file = {});
// The same with the rules of a family of documents (keys never quoted, ...).
Result<Json, ConfigError> parse_document(std::string_view text, std::string_view file, const config::ReadRules& rules);

Result<config::BudgetsFile, ConfigError> read_budgets_file(std::string_view text, std::string_view file = {});
Result<config::AgentConfig, ConfigError> read_agent_config(std::string_view text, std::string_view file = {});
Result<config::AgentsFile, ConfigError> read_agents_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::config_yaml
