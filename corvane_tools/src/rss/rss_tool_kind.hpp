#pragma once
// The RSS search tool's kind: its record's reader and its factory, registered with the tool
// file reader and the loader (tool_kind.hpp).
#include <memory>
#include <string_view>

#include "corvane_tools/rss/rss_tool_config.hpp"
#include "corvane_tools/rss/rss_search.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::rss_search {

struct RssToolKind {
    static constexpr std::string_view name = "rss_tool";
    static constexpr int rank = 40;
    static constexpr auto read = read_rss_tool_config;
    static std::shared_ptr<const ToolFactory> factory() { return claimed_tool_factory<RssTool, load_config, definition>(name); }
};
inline const ToolKindRegistration<RssToolKind> kRssToolKind;

}  // namespace corvane::tools::rss_search
