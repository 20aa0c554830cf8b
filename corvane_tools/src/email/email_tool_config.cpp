/*
 * Describes the YAML keys of an EmailToolConfig record to the config reader and parses such a
 * record from text.
 */
#include "corvane_tools/email/email_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::EmailToolConfig> {
    using T = tools::EmailToolConfig;
    static constexpr std::string_view name = "EmailToolConfig";
    // The smtp settings must be in the record, as a call has no argument for them. Recipient and
    // subject may be left out because EmailTool::execute also takes them from the call.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(smtp, kRequired),
        CORVANE_FIELD(to),
        CORVANE_FIELD(subject),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::EmailToolConfig)

namespace corvane::tools {

Result<EmailToolConfig, config::ConfigError> read_email_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<EmailToolConfig>(text, file);
}

}  // namespace corvane::tools
