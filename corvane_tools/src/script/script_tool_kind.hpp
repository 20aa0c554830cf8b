#pragma once
// The script tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/script/script_tool_config.hpp"
#include "corvane_tools/script/script_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::script_tool {

struct ScriptToolKind {
    static constexpr std::string_view name = "script_tool";
    static constexpr int rank = 80;
    static constexpr auto read = read_script_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return claimed_tool_factory<ScriptTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<ScriptToolKind> kScriptToolKind;

}  // namespace corvane::tools::script_tool
