#pragma once
// Stored messages as the trace tool shows them, and its `transcript` and
// `search` operations.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/values/services.hpp"
#include "corvane_tools/trace/trace_tool.hpp"

namespace corvane {
class MessageStore;
}

namespace corvane::tools::trace_tool {

Result<std::shared_ptr<MessageStore>, std::string> open_message_store(const TraceToolConfig& config);

// "name(arguments cut to 80)", or the name; nothing without a text name.
std::optional<std::string> tool_call_summary(const Json& call);
std::vector<std::string> tool_call_summaries(const std::optional<std::string>& meta);
// The content cut to `count`, else "→ " and the tool calls, else empty.
std::string message_text(const StoredMessage& message, std::size_t count);
// " [r{round}]" from the meta, or empty.
std::string round_suffix(const StoredMessage& message);
std::vector<StoredMessage> keep_positive_scores(std::vector<StoredMessage> hits);

// The session id of a message scope "session:{id}".
std::optional<std::string> session_of_scope(std::string_view scope);

Result<Outcome, std::string> transcript(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope);
// Ranked matches across the transcripts of the sessions the scope shows.
Result<Outcome, std::string> search(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope);

}  // namespace corvane::tools::trace_tool
