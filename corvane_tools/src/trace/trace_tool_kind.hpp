#pragma once
// The trace tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/trace/trace_tool_config.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::trace_tool {

struct TraceToolKind {
    static constexpr std::string_view name = "trace_tool";
    static constexpr int rank = 60;
    static constexpr auto read = read_trace_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<TraceTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<TraceToolKind> kTraceToolKind;

}  // namespace corvane::tools::trace_tool
