#include "corvane_tools/factory/tool_factories.hpp"

#include "corvane_tools/archive/archive_tool.hpp"
#include "corvane_tools/browser/browser_tool.hpp"
#include "corvane_tools/dll/dll_tool.hpp"
#include "corvane_tools/duckdb/duckdb_tool.hpp"
#include "corvane_tools/email/email_tool.hpp"
#include "corvane_tools/file/file_tool.hpp"
#include "corvane_tools/geo/geo_tool.hpp"
#include "corvane_tools/json_tool/json_tool.hpp"
#include "corvane_tools/pagedrift/tool.hpp"
#include "corvane_tools/pdf/pdf_tool.hpp"
#include "corvane_tools/rss/rss_search.hpp"
#include "corvane_tools/script/script_tool.hpp"
#include "corvane_tools/shell/shell_tool.hpp"
#include "corvane_tools/sql/sql_tool.hpp"
#include "corvane_tools/state/state_tool.hpp"
#include "corvane_tools/subagent/subagent_tool.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/visual/table_chart_tools.hpp"
#include "corvane_tools/visualize/visualize_tool.hpp"
#include "corvane_tools/vk/vk_tool.hpp"
#include "corvane_tools/workflow/workflow_tool.hpp"

namespace corvane::tools {
namespace {

// The prepare step of a kind whose module has load_config, definition and a
// handler type made from the configuration.
template <class Tool, auto Load, auto Define>
PrepareOutcome prepare(const std::string& path) {
    auto config = Load(path);
    if (!config) return Err{config.error()};
    if (!config->has_value()) return std::optional<PreparedTool>();
    PreparedTool tool;
    tool.definition = Define(**config);
    tool.handler = std::make_shared<Tool>(std::move(**config));
    return std::optional<PreparedTool>(std::move(tool));
}

// The script, RSS and PDF readers take a file without a kind as their own,
// but the loader offers such a file to the web-fetch kind first, which
// claims it: only a file that names one of these kinds reaches its reader.
template <class Tool, auto Load, auto Define>
PrepareOutcome prepare_claimed(std::string_view kind, const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    auto taken = file_is_kind(*text, kind, path);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<PreparedTool>();
    return prepare<Tool, Load, Define>(path);
}

template <class Tool, auto Load, auto Define>
std::shared_ptr<const ToolFactory> claimed_factory(std::string_view kind) {
    return std::make_shared<KindFactory>(
        kind, [kind](const std::string& path) { return prepare_claimed<Tool, Load, Define>(kind, path); });
}

// The web-fetch kind: one loaded tool per file, shared by its calls.
PrepareOutcome prepare_pagedrift(const std::string& path) {
    auto loaded = pagedrift::parse_config(path);
    if (!loaded) return Err{loaded.error()};
    if (!loaded->has_value()) return std::optional<PreparedTool>();
    PreparedTool tool;
    tool.definition = pagedrift::definition(***loaded);
    tool.handler = std::make_shared<pagedrift::PagedriftHandler>(std::move(**loaded));
    return std::optional<PreparedTool>(std::move(tool));
}

// The office-documents kind: the tool object is shared by the handler's calls.
PrepareOutcome prepare_tessfold(const std::string& path) {
    auto loaded = tessfold::load_config(path);
    if (!loaded) return Err{loaded.error()};
    if (!loaded->has_value()) return std::optional<PreparedTool>();
    PreparedTool tool;
    tool.definition = tessfold::definition(***loaded);
    tool.handler = std::make_shared<tessfold::TessfoldHandler>(std::move(**loaded));
    return std::optional<PreparedTool>(std::move(tool));
}

}  // namespace

std::vector<std::shared_ptr<const ToolFactory>> tool_factories() {
    std::vector<std::shared_ptr<const ToolFactory>> list;
    list.reserve(kToolKinds.size());
    for (std::string_view kind : kToolKinds) {
        if (kind == "pagedrift") {
            list.push_back(std::make_shared<KindFactory>(kind, prepare_pagedrift));
        } else if (kind == "pdf_tool") {
            list.push_back(claimed_factory<pdf_tool::PdfTool, pdf_tool::load_config, pdf_tool::definition>(kind));
        } else if (kind == "rss_tool") {
            list.push_back(claimed_factory<rss_search::RssTool, rss_search::load_config, rss_search::definition>(kind));
        } else if (kind == "geo_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<geo_tool::GeoTool, geo_tool::load_config, geo_tool::definition>));
        } else if (kind == "browser_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<browser_tool::BrowserTool, browser_tool::load_config, browser_tool::definition>));
        } else if (kind == "shell_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<shell_tool::ShellTool, shell_tool::load_config, shell_tool::definition>));
        } else if (kind == "workflow_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<workflow_tool::WorkflowTool, workflow_tool::load_config, workflow_tool::definition>));
        } else if (kind == "script_tool") {
            list.push_back(
                claimed_factory<script_tool::ScriptTool, script_tool::load_config, script_tool::definition>(kind));
        } else if (kind == "subagent_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<subagent_tool::SubagentTool, subagent_tool::load_config, subagent_tool::definition>));
        } else if (kind == "email_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<email_tool::EmailTool, email_tool::load_config, email_tool::definition>));
        } else if (kind == "dll_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<dll_tool::DllTool, dll_tool::load_config, dll_tool::definition>));
        } else if (kind == "archive_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<archive_tool::ArchiveToolHandler, archive_tool::load_config, archive_tool::definition>));
        } else if (kind == "json_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<json_tool::JsonToolHandler, json_tool::load_config, json_tool::definition>));
        } else if (kind == "state_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<state_tool::StateTool, state_tool::load_config, state_tool::definition>));
        } else if (kind == "duckdb_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<duckdb_tool::DuckDbToolHandler, duckdb_tool::load_config, duckdb_tool::definition>));
        } else if (kind == "sql_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<sql_tool::SqlToolHandler, sql_tool::load_config, sql_tool::definition>));
        } else if (kind == "tessfold") {
            list.push_back(std::make_shared<KindFactory>(kind, prepare_tessfold));
        } else if (kind == "file_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<file_tool::FileTool, file_tool::load_config, file_tool::definition>));
        } else if (kind == "vk_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<vk_tool::VkTool, vk_tool::load_config, vk_tool::definition>));
        } else if (kind == "trace_tool") {
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<trace_tool::TraceTool, trace_tool::load_config, trace_tool::definition>));
        } else if (kind == "table_tool") {
            list.push_back(claimed_factory<visual_tool::TableToolHandler, visual_tool::load_table_config,
                                           visual_tool::table_definition>(kind));
        } else if (kind == "chart_tool") {
            list.push_back(claimed_factory<visual_tool::ChartToolHandler, visual_tool::load_chart_config,
                                           visual_tool::chart_definition>(kind));
        } else if (kind == "visualize_tool") {
            constexpr auto define =
                static_cast<ToolDefinition (*)(const visualize_tool::VisualizeTool&)>(&visualize_tool::definition);
            list.push_back(std::make_shared<KindFactory>(
                kind, prepare<visualize_tool::VisualizeToolHandler, visualize_tool::load_config, define>));
        } else {
            list.push_back(pending_factory(kind));
        }
    }
    return list;
}

}  // namespace corvane::tools
