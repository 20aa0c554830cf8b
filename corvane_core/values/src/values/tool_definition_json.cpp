/*
 * Serialises tool definitions through the config writer, singly or as a vector with one entry for
 * each definition in input order.
 */
#include "corvane/config/boxed.hpp"
#include "corvane/config/write.hpp"
#include "corvane/values/tool_definition.hpp"

namespace corvane {

Json ToolDefinition::to_json() const { return config::to_json(*this); }

std::vector<Json> tool_definitions_to_json(const std::vector<ToolDefinition>& definitions) {
    std::vector<Json> out;
    out.reserve(definitions.size());
    for (const auto& d : definitions) out.push_back(d.to_json());
    return out;
}

}  // namespace corvane
