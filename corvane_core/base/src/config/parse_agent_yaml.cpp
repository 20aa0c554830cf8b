#include <string>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"

namespace corvane::config {

std::vector<AgentConfig> parse_agent_yaml(std::string_view text) {
    auto single = config_yaml::read_agent_config(text);
    if (single) return {std::move(*single)};
    auto list = config_yaml::read_agents_file(text);
    if (list) return std::move(list->agents);
    // A YAML syntax error fails both readers alike: its reason is given once.
    const std::string first = single.error().text();
    const std::string second = list.error().text();
    log::warn(kConfigLogTarget, "Cannot parse YAML as AgentConfig or AgentsFile: " + first +
                                    (second == first ? std::string() : " / " + second));
    return {};
}

}  // namespace corvane::config
