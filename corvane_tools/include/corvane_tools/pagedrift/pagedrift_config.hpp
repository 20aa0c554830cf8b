#pragma once
// The web-fetch tool's file (kind "pagedrift", also taken for a file whose
// `kind` is missing or not a text): one HTTP request, where its structured
// data lies, the fields pulled out of it and the result's templates. Every
// key must be one of its own.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/pagedrift/field_config.hpp"
#include "corvane_tools/pagedrift/source_config.hpp"
#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::tools {

struct PagedriftConfig {
    std::string kind = "pagedrift";
    std::string name;
    std::string description;
    Json parameters;  // the argument schema, as written
    FetchConfig fetch;
    SourceConfig source;
    config::OrderedMap<FieldConfig> extract;  // output field to its rule
    std::optional<Json> output;               // template of the result
    std::optional<Json> visual;               // template of the result's visual block
    std::optional<FetchUiConfig> ui;
    Json warnings;  // held as written; the factory reads the rules from the file

    friend bool operator==(const PagedriftConfig&, const PagedriftConfig&) = default;
};

Result<PagedriftConfig, config::ConfigError> read_pagedrift_config(std::string_view text,
                                                                  std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::PagedriftConfig);
}  // namespace corvane::config
