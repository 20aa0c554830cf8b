#pragma once
// The browser tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/browser/browser_tool_config.hpp"
#include "corvane_tools/browser/browser_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::browser_tool {

struct BrowserToolKind {
    static constexpr std::string_view name = "browser_tool";
    static constexpr int rank = 190;
    static constexpr auto read = read_browser_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<BrowserTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<BrowserToolKind> kBrowserToolKind;

}  // namespace corvane::tools::browser_tool
