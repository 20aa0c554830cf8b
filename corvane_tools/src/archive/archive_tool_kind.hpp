#pragma once
// The archive tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/archive/archive_tool_config.hpp"
#include "corvane_tools/archive/archive_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::archive_tool {

struct ArchiveToolKind {
    static constexpr std::string_view name = "archive_tool";
    static constexpr int rank = 30;
    static constexpr auto read = read_archive_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<ArchiveToolHandler, load_config, definition>(name); }
};
inline const ToolKindRegistration<ArchiveToolKind> kArchiveToolKind;

}  // namespace corvane::tools::archive_tool
