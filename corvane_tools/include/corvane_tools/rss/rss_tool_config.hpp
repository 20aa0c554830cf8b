#pragma once
// The RSS tool's file (kind "rss_tool"): the items of a news feed chosen by
// the call, from a URL template or a named feed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct RssToolConfig {
    std::string kind = "rss_tool";
    std::string name;
    std::string description;
    Json parameters;  // used as written
    config::OrderedMap<std::string> feeds;  // site name to feed address
    std::optional<std::string> url;  // one feed URL template for every call
    std::uint64_t max_items = 20;  // items when a call gives no limit

    friend bool operator==(const RssToolConfig&, const RssToolConfig&) = default;
};

Result<RssToolConfig, config::ConfigError> read_rss_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::RssToolConfig);
}  // namespace corvane::config
