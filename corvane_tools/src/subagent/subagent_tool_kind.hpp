#pragma once
// The sub-agent tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/subagent/subagent_tool_config.hpp"
#include "corvane_tools/subagent/subagent_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::subagent_tool {

struct SubagentToolKind {
    static constexpr std::string_view name = "subagent_tool";
    static constexpr int rank = 140;
    static constexpr auto read = read_subagent_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<SubagentTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<SubagentToolKind> kSubagentToolKind;

}  // namespace corvane::tools::subagent_tool
