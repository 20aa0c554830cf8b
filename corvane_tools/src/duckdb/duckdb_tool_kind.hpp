#pragma once
// The DuckDB tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/duckdb/duckdb_tool_config.hpp"
#include "corvane_tools/duckdb/duckdb_tool.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::duckdb_tool {

struct DuckDbToolKind {
    static constexpr std::string_view name = "duckdb_tool";
    static constexpr int rank = 170;
    static constexpr auto read = read_duckdb_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return tool_factory_of<DuckDbToolHandler, load_config, definition>(name); }
};
inline const ToolKindRegistration<DuckDbToolKind> kDuckDbToolKind;

}  // namespace corvane::tools::duckdb_tool
