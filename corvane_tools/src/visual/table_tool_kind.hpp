#pragma once
// The table tool's kind: its record's reader, its factory and the
// completion of a parameter schema the fuzz target runs, registered with the
// tool file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"
#include "corvane_tools/visual/data_parameter.hpp"
#include "corvane_tools/visual/table_chart_tools.hpp"
#include "corvane_tools/visual/table_tool_config.hpp"

namespace corvane::tools::visual_tool {

struct TableToolKind {
    static constexpr std::string_view name = "table_tool";
    static constexpr int rank = 110;
    static constexpr auto read = read_table_tool_config;
    static std::shared_ptr<const ToolFactory> factory() {
        return claimed_tool_factory<TableToolHandler, load_table_config, table_definition>(name);
    }
    static void fuzz(std::string_view, const Json& document) {
        (void)with_data_parameter(document, kTableDataDescription);
    }
};
inline const ToolKindRegistration<TableToolKind> kTableToolKind;

}  // namespace corvane::tools::visual_tool
