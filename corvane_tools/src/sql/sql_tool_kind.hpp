#pragma once
// The SQL tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/sql/sql_tool_config.hpp"
#include "corvane_tools/sql/sql_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::sql_tool {

struct SqlToolKind {
    static constexpr std::string_view name = "sql_tool";
    static constexpr int rank = 180;
    static constexpr auto read = read_sql_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<SqlToolHandler, load_config, definition>(name); }
};
inline const ToolKindRegistration<SqlToolKind> kSqlToolKind;

}  // namespace corvane::tools::sql_tool
