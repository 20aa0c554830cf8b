#pragma once
// The per-process JSONL trace files as the trace tool reads them, and the
// process-id prefixes of the sessions a caller may see.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_tools/trace/trace_tool.hpp"

namespace corvane::tools::trace_tool {

// "process-" + id + ".jsonl", longer than 7 bytes.
bool is_process_trace_file(std::string_view name);
// The id between "process-" and ".jsonl", or the whole name.
std::string trace_file_pid(std::string_view name);
bool trace_file_visible(const std::set<std::string>& visible, std::string_view name);
// "[timestamp] type" of a trace line whose two fields are texts.
std::optional<std::string> trace_line_summary(std::string_view line);
std::uint64_t process_limit(const Json& args);
std::string read_failure(const std::string& path, const std::string& error);

// The 8-character process-id prefixes of the sessions of a user, or of templates.
Result<std::set<std::string>, std::string> sessions_for_user(const TraceToolConfig& config, const std::string& user_id);
Result<std::set<std::string>, std::string> sessions_for_templates(const TraceToolConfig& config,
                                                                  const std::vector<std::string>& names);

Result<Outcome, std::string> process(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope);

}  // namespace corvane::tools::trace_tool
