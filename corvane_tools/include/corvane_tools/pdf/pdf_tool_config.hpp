#pragma once
// The PDF tool's file (kind "pdf_tool"): a PDF fetched with one request, its
// text handed out a page at a time. Unknown keys are skipped here, but not
// inside `fetch`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::tools {

// How the text is cut into pages, and how much of a document is read: the
// pages, the bytes of text and the seconds of one extraction, at most (a
// document that goes on past a limit is read up to it and its text marked
// as cut). 0 is read for each; the tool decides what it does.
struct PdfConfig {
    std::uint64_t chars_per_page = 3000;
    std::uint64_t max_pages = 2000;
    std::uint64_t max_text_bytes = 2000000;
    std::uint64_t max_extract_secs = 20;

    friend bool operator==(const PdfConfig&, const PdfConfig&) = default;
};

struct PdfToolConfig {
    std::string kind = "pdf_tool";
    std::string name;
    std::string description;
    Json parameters;
    FetchConfig fetch;
    PdfConfig pdf;
    std::optional<Json> output;  // template of the result text
    std::optional<CommonUiConfig> ui;

    friend bool operator==(const PdfToolConfig&, const PdfToolConfig&) = default;
};

Result<PdfToolConfig, config::ConfigError> read_pdf_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::PdfConfig);
CORVANE_CONFIG_RECORD(tools::PdfToolConfig);
}  // namespace corvane::config
