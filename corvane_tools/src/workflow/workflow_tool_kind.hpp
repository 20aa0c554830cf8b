#pragma once
// The workflow tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/workflow/workflow_tool_config.hpp"
#include "corvane_tools/workflow/workflow_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::workflow_tool {

struct WorkflowToolKind {
    static constexpr std::string_view name = "workflow_tool";
    static constexpr int rank = 160;
    static constexpr auto read = read_workflow_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<WorkflowTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<WorkflowToolKind> kWorkflowToolKind;

}  // namespace corvane::tools::workflow_tool
