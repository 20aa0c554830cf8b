#pragma once
// The archive tool (kind "archive_tool"): one operation per tool file on a
// document archive, chosen by `mode`: "search" and "search_grouped" (ranked
// pages), "lookup" (a page by url), "outline" (a page's chunks with a
// preview each) and "read_chunks" (a range of a page's chunks). Opened
// archives are kept for the whole process, one per resolved directory, and
// opened anew when their files change on disk.
#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja/environment.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/archive/archive_index.hpp"
#include "corvane_tools/archive/archive_tool_config.hpp"

namespace corvane::tools::archive_tool {

inline constexpr std::string_view kLogTarget = "corvane_tools::archive_tool";

struct ArchiveTool {
    ArchiveToolConfig config;
    std::string path;  // the archive directory, resolved
    std::shared_ptr<const jinja::Environment> env;
};

Result<std::optional<ArchiveTool>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<ArchiveTool>, std::string> load_config(const std::string& path);
ToolDefinition definition(const ArchiveTool& tool);

// The canonical absolute form of an existing path, else the path as written.
std::string resolve_path(const std::string& path);

// The opened archive of a directory, from the process-wide cache.
Result<archive::ArchiveReaderPtr, std::string> cached_index(const std::string& resolved);
// The same, or the failed result that reports why not.
Result<archive::ArchiveReaderPtr, ToolResult> index_or_error(const std::string& resolved);

// The output text of a call: the result object as compact JSON, with the
// rendered `output` template first under "_display" when the tool has one
// and it renders. `context` is an object of the template's names.
std::string render_output(const ArchiveTool& tool, const Json& result, const Json& context);

// One call, by `mode`. Blocking.
ToolResult execute(const ArchiveTool& tool, const Json& args);

// The reading operations.
ToolResult lookup(const ArchiveTool& tool, const Json& args);
ToolResult outline(const ArchiveTool& tool, const Json& args);
ToolResult read_chunks(const ArchiveTool& tool, const Json& args);
// The first non-blank line, cut to 80 characters and "…".
std::string chunk_preview(std::string_view text);
// {chars, chunk, preview} per chunk, in order.
Json outline_entries(const std::vector<archive::ArchiveDoc>& chunks);

// The search operations.
ToolResult search(const ArchiveTool& tool, const Json& args, bool grouped);
bool apply_filters(const std::vector<FilterDef>& filters, const Json* meta, const Json& args);
// The order of two sort values (nullptr: none); values of kinds that do not
// compare are equal.
std::weak_ordering compare_meta(const Json* a, const Json* b);
// Orders result entries by the `sort` field of their "meta", stably.
void sort_results(std::vector<Json>& entries, const SortDef& sort);
std::string format_results(const ArchiveTool& tool, const Json& args, const std::string& query,
                           std::vector<Json> results);

class ArchiveToolHandler final : public ToolHandler {
public:
    explicit ArchiveToolHandler(ArchiveTool tool) : tool_(std::make_shared<const ArchiveTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    std::shared_ptr<const ArchiveTool> tool_;
};

}  // namespace corvane::tools::archive_tool
