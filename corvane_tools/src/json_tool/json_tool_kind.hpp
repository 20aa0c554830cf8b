#pragma once
// The JSON tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/json_tool/json_tool_config.hpp"
#include "corvane_tools/json_tool/json_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::json_tool {

struct JsonToolKind {
    static constexpr std::string_view name = "json_tool";
    static constexpr int rank = 50;
    static constexpr auto read = read_json_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<JsonToolHandler, load_config, definition>(name); }
};
inline const ToolKindRegistration<JsonToolKind> kJsonToolKind;

}  // namespace corvane::tools::json_tool
