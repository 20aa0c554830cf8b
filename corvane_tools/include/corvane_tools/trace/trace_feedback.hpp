#pragma once
// The trace tool's vote report: totals of likes, dislikes and cleared votes,
// then the votes grouped (template, user, session, value) or listed.
#include <string>

#include "corvane_tools/trace/trace_tool.hpp"

namespace corvane::tools::trace_tool {

Result<std::string, std::string> feedback_stats(const TraceToolConfig& config, const Json& args,
                                                const VisibilityScope& scope);

}  // namespace corvane::tools::trace_tool
