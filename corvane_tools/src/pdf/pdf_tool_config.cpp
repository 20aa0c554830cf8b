/*
 * Lists the fields of the PDF tool's config records and reads such a record from the text of a
 * tool file.
 */
#include "corvane_tools/pdf/pdf_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::PdfConfig> {
    using T = tools::PdfConfig;
    static constexpr std::string_view name = "PdfConfig";
    // None of these limits is marked as required; parse_config later replaces a limit of 0 by its
    // default.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(chars_per_page),
        CORVANE_FIELD(max_pages),
        CORVANE_FIELD(max_text_bytes),
        CORVANE_FIELD(max_extract_secs),
    };
};

template <>
struct Describe<tools::PdfToolConfig> {
    using T = tools::PdfToolConfig;
    static constexpr std::string_view name = "PdfToolConfig";
    // The tool cannot do without the fields marked kRequired. Without output, pages are answered
    // as plain framed text.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(parameters, kRequired),
        CORVANE_FIELD(fetch, kRequired),
        CORVANE_FIELD(pdf),
        CORVANE_FIELD(output),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

// Must stay below the Describe specialisations, since a specialisation has to be declared before
// its first use.
CORVANE_CONFIG_RECORD_DEFINE(tools::PdfConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::PdfToolConfig)

namespace corvane::tools {

Result<PdfToolConfig, config::ConfigError> read_pdf_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<PdfToolConfig>(text, file);
}

}  // namespace corvane::tools
