#include "corvane_tools/trace/trace_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::TraceToolConfig> {
    using T = tools::TraceToolConfig;
    static constexpr std::string_view name = "TraceToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name),
        field("description", &T::description),
        field("operation", &T::operation),
        field("parameters", &T::parameters),
        field("events_db", &T::events_db),
        field("messages_db", &T::messages_db),
        field("jsonl_dir", &T::jsonl_dir),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TraceToolConfig)

namespace corvane::tools {

Result<TraceToolConfig, config::ConfigError> read_trace_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TraceToolConfig>(text, file);
}

}  // namespace corvane::tools
