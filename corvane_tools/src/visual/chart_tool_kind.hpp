#pragma once
// The chart tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/visual/chart_tool_config.hpp"
#include "corvane_tools/visual/table_chart_tools.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::visual_tool {

struct ChartToolKind {
    static constexpr std::string_view name = "chart_tool";
    static constexpr int rank = 120;
    static constexpr auto read = read_chart_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return claimed_tool_factory<ChartToolHandler, load_chart_config, chart_definition>(name); }
};
inline const ToolKindRegistration<ChartToolKind> kChartToolKind;

}  // namespace corvane::tools::visual_tool
