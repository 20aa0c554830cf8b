#pragma once
// The web-fetch tool's kind: its record's reader, its factory (one loaded
// tool per file, shared by its calls) and the readers of the parsed
// document the fuzz target runs, registered with the tool file reader and
// the loader (tool_kind.hpp). It comes first: it takes a file without a kind.
#include <memory>
#include <string_view>

#include "corvane/config/write.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/pagedrift/field_config.hpp"
#include "corvane_tools/pagedrift/lookup_filter.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pagedrift/tool.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::pagedrift {

struct PagedriftKind {
    static constexpr std::string_view name = kWebFetchKind;
    static constexpr int rank = 10;
    static constexpr auto read = read_pagedrift_config;

    static ToolDefinition define(const std::shared_ptr<const LoadedPagedrift>& tool) { return definition(*tool); }
    static std::shared_ptr<const ToolFactory> factory() {
        return tool_factory_of<PagedriftHandler, parse_config, define>(name);
    }

    static void fuzz(std::string_view text, const Json& document) {
        (void)parse_filter(document);
        (void)read_field_config(document);
        (void)parse_transform(document);
        if (document.is_object()) {
            for (const auto& [key, value] : document.items()) {
                (void)parse_filter(value);
                (void)read_field_config(value);
            }
        }
        auto profile = read_fetch_profile(text);
        if (profile) (void)config::json_text(*profile);
    }
};
inline const ToolKindRegistration<PagedriftKind> kPagedriftKind;

}  // namespace corvane::tools::pagedrift
