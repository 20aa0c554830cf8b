#pragma once
// The trace tool's file (kind "trace_tool"): one fixed query over the recorded
// sessions, events, transcripts and feedback. No key is required; the factory
// refuses a blank name and a missing operation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

enum class TraceOperation : std::uint8_t { Sessions, Events, Transcript, Search, Process, Feedback };

struct TraceToolConfig {
    std::string kind = "trace_tool";
    std::string name;
    std::string description;
    std::optional<TraceOperation> operation;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::string events_db = "logs/events.db";
    std::string messages_db = "logs/messages.db";
    std::string jsonl_dir = "logs";

    friend bool operator==(const TraceToolConfig&, const TraceToolConfig&) = default;
};

Result<TraceToolConfig, config::ConfigError> read_trace_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::TraceOperation> {
    static constexpr std::string_view name = "TraceOperation";
    static constexpr std::array variants{
        named(tools::TraceOperation::Sessions, "sessions"),
        named(tools::TraceOperation::Events, "events"),
        named(tools::TraceOperation::Transcript, "transcript"),
        named(tools::TraceOperation::Search, "search"),
        named(tools::TraceOperation::Process, "process"),
        named(tools::TraceOperation::Feedback, "feedback"),
    };
};

CORVANE_CONFIG_RECORD(tools::TraceToolConfig);
}  // namespace corvane::config
