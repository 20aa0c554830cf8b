#pragma once
// The visualize tool's kind: its record's reader and its factory, registered
// with the tool file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"
#include "corvane_tools/visual/visualize_tool_config.hpp"
#include "corvane_tools/visualize/visualize_tool.hpp"

namespace corvane::tools::visualize_tool {

struct VisualizeToolKind {
    static constexpr std::string_view name = "visualize_tool";
    static constexpr int rank = 130;
    static constexpr auto read = read_visualize_tool_config;
    static std::shared_ptr<const ToolFactory> factory() {
        constexpr auto define = static_cast<ToolDefinition (*)(const VisualizeTool&)>(&definition);
        return tool_factory_of<VisualizeToolHandler, load_config, define>(name);
    }
};
inline const ToolKindRegistration<VisualizeToolKind> kVisualizeToolKind;

}  // namespace corvane::tools::visualize_tool
