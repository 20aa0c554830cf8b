#pragma once
// The office-document tool's file (kind "tessfold"): extract, fill, edit,
// create, merge and convert documents through the Tabulon program.
// `operation` and `format` are free texts here; the factory checks them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct TessfoldConfig {
    std::string kind = "tessfold";
    std::string name;
    std::string description;
    std::string operation;
    std::string format = "docx";
    std::optional<std::string> template_path;  // the document `fill` starts from
    std::optional<std::string> binary;  // the Tabulon executable
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    bool auto_download = true;
    std::uint64_t timeout_secs = 120;
    std::string pdf_bin = "soffice";
    std::optional<std::string> pdf_exporter;
    // The input documents of one call, at most: how many (a document named
    // more than once counts each time) and their bytes together (counted
    // once each).
    std::uint64_t max_files = 20;
    std::uint64_t max_input_bytes = std::uint64_t{64} << 20;
    // The bytes of text an extract hands back, at most: Tabulon's output is
    // read no further (0 is read as the default).
    std::uint64_t max_text_bytes = 2000000;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<Json> ui;

    friend bool operator==(const TessfoldConfig&, const TessfoldConfig&) = default;
};

Result<TessfoldConfig, config::ConfigError> read_tessfold_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::TessfoldConfig);
}  // namespace corvane::config
