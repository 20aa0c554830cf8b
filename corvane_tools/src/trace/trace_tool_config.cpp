/*
 * Reads the text of a trace tool file into a TraceToolConfig. The field table names the members
 * that make up the record, and the reader passes text and file name on to the shared YAML reader.
 */
#include "corvane_tools/trace/trace_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

// This specialization must be declared before anything instantiates Describe for the record, so
// keep it ahead of the macro and the reader below.
template <>
struct Describe<tools::TraceToolConfig> {
    using T = tools::TraceToolConfig;
    static constexpr std::string_view name = "TraceToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name),
        CORVANE_FIELD(description),
        CORVANE_FIELD(operation),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(events_db),
        CORVANE_FIELD(messages_db),
        CORVANE_FIELD(jsonl_dir),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TraceToolConfig)

namespace corvane::tools {

Result<TraceToolConfig, config::ConfigError> read_trace_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TraceToolConfig>(text, file);
}

}  // namespace corvane::tools
