#pragma once
// The state tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/state/state_tool_config.hpp"
#include "corvane_tools/state/state_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::state_tool {

struct StateToolKind {
    static constexpr std::string_view name = "state_tool";
    static constexpr int rank = 100;
    static constexpr auto read = read_state_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<StateTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<StateToolKind> kStateToolKind;

}  // namespace corvane::tools::state_tool
