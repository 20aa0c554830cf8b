#pragma once
// The native plug-in tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/dll/dll_tool_config.hpp"
#include "corvane_tools/dll/dll_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::dll_tool {

struct DllToolKind {
    static constexpr std::string_view name = "dll_tool";
    static constexpr int rank = 90;
    static constexpr auto read = read_dll_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<DllTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<DllToolKind> kDllToolKind;

}  // namespace corvane::tools::dll_tool
