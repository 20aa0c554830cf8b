#pragma once
// What the model is shown of a tool: its name, description, parameter schema
// and interface hints, and their JSON form.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane {

// What the model is shown of a tool.
struct ToolDefinition {
    std::string name;
    std::string description;
    config::Boxed<Json> parameters;  // a JSON schema; empty reads and writes as null
    config::Boxed<Json> ui;

    // {"description", "name", "parameters", "ui"} in that order; "ui" only
    // when the tool has interface hints.
    Json to_json() const;
};

}  // namespace corvane

namespace corvane::config {

template <>
struct Describe<ToolDefinition> {
    using T = ToolDefinition;
    static constexpr std::string_view name = "ToolDefinition";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(description), CORVANE_FIELD(name), CORVANE_FIELD(parameters), CORVANE_FIELD(ui, kOmitEmpty),
    };
};

}  // namespace corvane::config

namespace corvane {

// The JSON objects of the definitions, in list order.
std::vector<Json> tool_definitions_to_json(const std::vector<ToolDefinition>& definitions);

}  // namespace corvane
