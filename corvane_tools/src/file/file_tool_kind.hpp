#pragma once
// The file tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/file/file_tool_config.hpp"
#include "corvane_tools/file/file_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::file_tool {

struct FileToolKind {
    static constexpr std::string_view name = "file_tool";
    static constexpr int rank = 220;
    static constexpr auto read = read_file_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<FileTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<FileToolKind> kFileToolKind;

}  // namespace corvane::tools::file_tool
