#pragma once
// The shell tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/shell/shell_tool_config.hpp"
#include "corvane_tools/shell/shell_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::shell_tool {

struct ShellToolKind {
    static constexpr std::string_view name = "shell_tool";
    static constexpr int rank = 200;
    static constexpr auto read = read_shell_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<ShellTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<ShellToolKind> kShellToolKind;

}  // namespace corvane::tools::shell_tool
