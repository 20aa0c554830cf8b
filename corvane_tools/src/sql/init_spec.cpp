#include "corvane_tools/sql/init_spec.hpp"

CORVANE_CONFIG_RECORD_DEFINE(tools::InitSpec)

namespace corvane::tools {

std::vector<std::string> InitSpec::statements() const {
    if (const auto* one = std::get_if<std::string>(&value)) return {*one};
    return std::get<std::vector<std::string>>(value);
}

std::vector<std::string> init_statements(const std::optional<InitSpec>& init) {
    return init ? init->statements() : std::vector<std::string>{};
}

}  // namespace corvane::tools
