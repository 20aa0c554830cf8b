#include "corvane_tools/tessfold/tessfold_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::TessfoldConfig> {
    using T = tools::TessfoldConfig;
    static constexpr std::string_view name = "TessfoldConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("operation", &T::operation, kRequired),
        field("format", &T::format),
        field("template", &T::template_path),
        field("binary", &T::binary),
        field("download_url", &T::download_url),
        field("sha256", &T::sha256),
        field("auto_download", &T::auto_download),
        field("timeout_secs", &T::timeout_secs),
        field("pdf_bin", &T::pdf_bin),
        field("pdf_exporter", &T::pdf_exporter),
        field("max_files", &T::max_files),
        field("max_input_bytes", &T::max_input_bytes),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TessfoldConfig)

namespace corvane::tools {

Result<TessfoldConfig, config::ConfigError> read_tessfold_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TessfoldConfig>(text, file);
}

}  // namespace corvane::tools
