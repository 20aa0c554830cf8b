#include "corvane_tools/tool_file/tool_config.hpp"

#include <array>

namespace corvane::tools {
namespace {

using Reader = Result<ToolConfig, config::ConfigError> (*)(std::string_view, std::string_view);

template <class T, Result<T, config::ConfigError> (*read)(std::string_view, std::string_view)>
Result<ToolConfig, config::ConfigError> as_tool_config(std::string_view text, std::string_view file) {
    auto r = read(text, file);
    if (!r) return Err{std::move(r.error())};
    return ToolConfig(std::move(*r));
}

// In the order of kToolKinds.
constexpr std::array<Reader, kToolKinds.size()> kReaders{
    as_tool_config<PagedriftConfig, read_pagedrift_config>,
    as_tool_config<PdfToolConfig, read_pdf_tool_config>,
    as_tool_config<ArchiveToolConfig, read_archive_tool_config>,
    as_tool_config<RssToolConfig, read_rss_tool_config>,
    as_tool_config<JsonToolConfig, read_json_tool_config>,
    as_tool_config<TraceToolConfig, read_trace_tool_config>,
    as_tool_config<GeoConfig, read_geo_config>,
    as_tool_config<ScriptToolConfig, read_script_tool_config>,
    as_tool_config<DllToolConfig, read_dll_tool_config>,
    as_tool_config<StateToolConfig, read_state_tool_config>,
    as_tool_config<TableToolConfig, read_table_tool_config>,
    as_tool_config<ChartToolConfig, read_chart_tool_config>,
    as_tool_config<VisualizeToolConfig, read_visualize_tool_config>,
    as_tool_config<SubagentToolConfig, read_subagent_tool_config>,
    as_tool_config<EmailToolConfig, read_email_tool_config>,
    as_tool_config<WorkflowToolConfig, read_workflow_tool_config>,
    as_tool_config<DuckDbToolConfig, read_duckdb_tool_config>,
    as_tool_config<SqlToolConfig, read_sql_tool_config>,
    as_tool_config<BrowserToolConfig, read_browser_tool_config>,
    as_tool_config<ShellToolConfig, read_shell_tool_config>,
    as_tool_config<TessfoldConfig, read_tessfold_config>,
    as_tool_config<FileToolConfig, read_file_tool_config>,
    as_tool_config<VkToolConfig, read_vk_tool_config>,
};

}  // namespace

std::optional<Result<ToolConfig, config::ConfigError>> read_tool_config(std::string_view kind, std::string_view text,
                                                                       std::string_view file) {
    for (std::size_t i = 0; i < kToolKinds.size(); ++i)
        if (kToolKinds[i] == kind) return kReaders[i](text, file);
    return std::nullopt;
}

Result<std::optional<ToolFile>, config::ConfigError> read_tool_file(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{std::move(parsed.error())};
    const auto kind = parsed->taker();
    if (!kind) return std::optional<ToolFile>{};
    auto config = *read_tool_config(*kind, text, file);
    if (!config) return Err{std::move(config.error())};
    return std::optional<ToolFile>(ToolFile{std::move(parsed->document), std::move(*config)});
}

Json tool_config_json(const ToolConfig& config) {
    return std::visit([](const auto& c) { return config::to_json(c); }, config);
}

}  // namespace corvane::tools
