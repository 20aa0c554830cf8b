/*
 * Maps the YAML text of a document tool to a TessfoldConfig through one field table and the shared
 * YAML reader.
 */
#include "corvane_tools/tessfold/tessfold_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::TessfoldConfig> {
    using T = tools::TessfoldConfig;
    static constexpr std::string_view name = "TessfoldConfig";
    // Just name and operation are required here. The allowed operations and formats, and the rule
    // that `fill` needs a template, are checked later by the tool's parse_config. The key
    // `template` fills template_path, as the keyword cannot be a member's name.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(operation, kRequired),
        CORVANE_FIELD(format),
        field("template", &T::template_path),
        CORVANE_FIELD(binary),
        CORVANE_FIELD(download_url),
        CORVANE_FIELD(sha256),
        CORVANE_FIELD(auto_download),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(pdf_bin),
        CORVANE_FIELD(pdf_exporter),
        CORVANE_FIELD(max_files),
        CORVANE_FIELD(max_input_bytes),
        CORVANE_FIELD(max_text_bytes),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TessfoldConfig)

namespace corvane::tools {

Result<TessfoldConfig, config::ConfigError> read_tessfold_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TessfoldConfig>(text, file);
}

}  // namespace corvane::tools
