/*
 * Renders tool definitions as JSON objects, keeping the order of the input list.
 */
#include "corvane/kernel/tool.hpp"

namespace corvane {

Json ToolDefinition::to_json() const {
    Json o = Json::object();
    o["description"] = description;
    o["name"] = name;
    o["parameters"] = parameters;
    // Left out entirely when unset, so readers must test for the key, not for null.
    if (ui) o["ui"] = *ui;
    return o;
}

std::vector<Json> tool_definitions_to_json(const std::vector<ToolDefinition>& definitions) {
    std::vector<Json> out;
    out.reserve(definitions.size());
    for (const auto& d : definitions) out.push_back(d.to_json());
    return out;
}

}  // namespace corvane
