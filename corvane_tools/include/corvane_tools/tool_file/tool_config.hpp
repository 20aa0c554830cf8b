#pragma once
// A tool file read whole: the first parse picks the kind, and that kind's
// record is read from the same text. What the factories add (their own
// checks, the tool itself) is theirs.
#include <optional>
#include <string_view>
#include <variant>

#include "corvane/config/error.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/archive/archive_tool_config.hpp"
#include "corvane_tools/browser/browser_tool_config.hpp"
#include "corvane_tools/dll/dll_tool_config.hpp"
#include "corvane_tools/duckdb/duckdb_tool_config.hpp"
#include "corvane_tools/email/email_tool_config.hpp"
#include "corvane_tools/file/file_tool_config.hpp"
#include "corvane_tools/geo/geo_config.hpp"
#include "corvane_tools/json_tool/json_tool_config.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pdf/pdf_tool_config.hpp"
#include "corvane_tools/rss/rss_tool_config.hpp"
#include "corvane_tools/script/script_tool_config.hpp"
#include "corvane_tools/shell/shell_tool_config.hpp"
#include "corvane_tools/sql/sql_tool_config.hpp"
#include "corvane_tools/state/state_tool_config.hpp"
#include "corvane_tools/subagent/subagent_tool_config.hpp"
#include "corvane_tools/tessfold/tessfold_config.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/trace/trace_tool_config.hpp"
#include "corvane_tools/visual/chart_tool_config.hpp"
#include "corvane_tools/visual/table_tool_config.hpp"
#include "corvane_tools/visual/visualize_tool_config.hpp"
#include "corvane_tools/vk/vk_tool_config.hpp"
#include "corvane_tools/workflow/workflow_tool_config.hpp"

namespace corvane::tools {

// Alternatives in the order of kToolKinds.
using ToolConfig =
    std::variant<PagedriftConfig, PdfToolConfig, ArchiveToolConfig, RssToolConfig, JsonToolConfig, TraceToolConfig,
                 GeoConfig, ScriptToolConfig, DllToolConfig, StateToolConfig, TableToolConfig, ChartToolConfig,
                 VisualizeToolConfig, SubagentToolConfig, EmailToolConfig, WorkflowToolConfig, DuckDbToolConfig,
                 SqlToolConfig, BrowserToolConfig, ShellToolConfig, TessfoldConfig, FileToolConfig, VkToolConfig>;

struct ToolFile {
    Json document;  // the first parse, for the keys only the loader reads (`warnings`)
    ToolConfig config;
    std::string_view kind() const { return kToolKinds[config.index()]; }
};

// The record of one kind (a text of kToolKinds) read from a tool file's
// text; nothing for a kind that is not one of them.
std::optional<Result<ToolConfig, config::ConfigError>> read_tool_config(std::string_view kind, std::string_view text,
                                                                       std::string_view file = {});

// The first parse, then the record of the first kind that takes the file.
// Nothing: no kind takes it. A failure of the record's read is the file's.
Result<std::optional<ToolFile>, config::ConfigError> read_tool_file(std::string_view text,
                                                                   std::string_view file = {});

// The record as JSON, keys in declared order (secrets blanked or masked).
Json tool_config_json(const ToolConfig& config);

}  // namespace corvane::tools
