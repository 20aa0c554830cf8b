#pragma once
// The RSS search tool (kind "rss_tool"). Site mode: the file names feeds by
// site, a call names a site and a query, and the feed's items that hold a
// word of the query come back. URL mode: the file gives a feed URL
// template filled from the call's arguments, and the feed's first items
// come back. The answer is pretty JSON of the items' title, link, cleaned
// description, date and author.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/rss/rss_tool_config.hpp"

namespace pugi {
class xml_document;
}

namespace corvane::tools::rss_search {

Result<std::optional<RssToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<RssToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const RssToolConfig& config);

// The feed URL of a call in URL mode, or the template engine's message.
Result<std::string, std::string> render_url(std::string_view url_template, const Json& args);
// The item records of a feed, the first `limit` of them (at least one when
// the feed has any); links resolved against `feed_url`.
std::vector<Json> parse_items(const pugi::xml_document& document, std::string_view feed_url, std::uint64_t limit);
// A description's HTML as lines of plain text.
std::string html_to_text(std::string_view html);

class RssTool final : public ToolHandler {
public:
    explicit RssTool(RssToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    RssToolConfig config_;
};

}  // namespace corvane::tools::rss_search
