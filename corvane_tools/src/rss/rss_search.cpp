/*
 * Fetches an RSS feed and answers with its items as JSON. RssTool::execute has two modes: with a
 * url template in the config it renders the address from the arguments and returns the items
 * unfiltered, otherwise 'site' picks a configured feed and the words of 'query' filter its items.
 * Both modes go through fetch_feed, then parse_items, then answer. The tool keeps no feed between
 * calls: each call builds its own HTTP client and downloads again.
 */
#include "corvane_tools/rss/rss_search.hpp"

#include <pugixml.hpp>

#include <algorithm>

#include "corvane/jinja/environment.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane/http/web_url.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/rss/rss_template_additions.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools::rss_search {
namespace {

// Caps only a limit given by the caller; the configured max_items is used as it stands.
constexpr std::uint64_t kUrlModeMaxLimit = 50;
// How many items a search returns when none of them matches the query.
constexpr std::size_t kFallbackItems = 10;

// Nothing is converted: a missing key, a number such as 5 and arguments that are not an object all
// give an empty optional.
std::optional<std::string> string_member(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string supported_list(const RssToolConfig& config) {
    std::string list;
    for (const auto& [site, url] : config.feeds) list += (list.empty() ? "" : ", ") + site;
    return list;
}

// Words of the lower-cased query, split at runs of Unicode white space.
std::vector<std::string> query_words(std::string_view query) { return util::split_unicode_space(util::unicode_lower(query)); }

// The parsed tree together with the text it came from. The text is kept for the message that
// quotes the start of a response that is not RSS.
struct Feed {
    pugi::xml_document document;
    std::string text;
};

// One feed fetched and parsed as XML, or the message of the step that failed.
// `aim`: who chose the feed's host.
boost::asio::awaitable<Result<std::unique_ptr<Feed>, std::string>> fetch_feed(const std::string& url, http::Aim aim) {
    auto options = http::client_builder();
    options.timeout = std::chrono::seconds(30);
    options.follow_redirects = true;
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "Mozilla/5.0 (compatible; Corvane/1.0)"}};
    auto response = co_await http::send(client, std::move(request), aim);
    if (!response) co_return Err{"Error fetching RSS: " + response.error().message};
    auto body = co_await http::read_body(*response);
    if (!body) co_return Err{"Error reading RSS: " + body.error()};
    // A feed cut short does not parse: the reason is the cut.
    if (body->cut) co_return Err{"Error reading RSS: " + http::cut_note()};
    auto feed = std::make_unique<Feed>();
    // The bytes are made valid UTF-8 first and the parser is told to read UTF-8, so an encoding
    // named in the XML declaration has no say.
    feed->text = util::to_utf8_lossy(body->bytes);
    // parse_doctype keeps a document type declaration as a node of the tree. Without it pugixml
    // skips the declaration and the loop below would find nothing to refuse.
    const auto parsed = feed->document.load_buffer(feed->text.data(), feed->text.size(),
                                                   pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype,
                                                   pugi::encoding_utf8);
    if (!parsed) co_return Err{std::string("Error parsing RSS XML: ") + parsed.description()};
    // A document type declaration is refused whatever it declares: no
    // entity of a feed's own is ever expanded.
    for (auto node = feed->document.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_doctype)
            co_return Err{std::string("Error parsing RSS XML: document type declarations are not allowed")};
    co_return std::move(feed);
}

// Searches the tree at any depth and ignores a namespace prefix, so "rss:channel" counts as well.
// The cast is needed because traverse is not a const member; the walker itself changes nothing.
bool has_channel(const pugi::xml_document& document) {
    struct Finder : pugi::xml_tree_walker {
        bool found = false;
        bool for_each(pugi::xml_node& node) override {
            std::string_view name(node.name());
            if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
            if (node.type() == pugi::node_element && name == "channel") found = true;
            // Returning false stops the walk at the first match.
            return !found;
        }
    } finder;
    const_cast<pugi::xml_document&>(document).traverse(finder);
    return finder.found;
}

ToolResult answer(const Json& object) {
    std::string content;
    try {
        content = object.dump(2);
    } catch (const std::exception&) {
        content.clear();
    }
    return ToolResult::ok(std::move(content));
}

}  // namespace

// A file that names another kind gives an empty optional, which is not an error. A file without a
// kind is read as an RSS tool.
Result<std::optional<RssToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != "rss_tool") return std::optional<RssToolConfig>();
    auto config = read_rss_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    return std::optional<RssToolConfig>(std::move(*config));
}

Result<std::optional<RssToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const RssToolConfig& config) {
    return {config.name, config.description, config.parameters, std::nullopt};
}

// Renders with an environment made for this one call, which has the urlencode filter added. The
// arguments are visible as input, so "/tag/{{ input.tag }}" with the tag "news" gives "/tag/news".
Result<std::string, std::string> render_url(std::string_view url_template, const Json& args) {
    jinja::EnvironmentBuilder builder;
    add_rss_additions(builder);
    auto env = builder.build();
    jinja::Context context;
    if (auto set = context.set_json("input", args); !set) return Err{set.error().to_string()};
    auto rendered = env->render(url_template, context);
    if (!rendered) return Err{rendered.error().to_string()};
    return std::move(*rendered);
}

// A configured url decides the mode before anything else is looked at; the feeds, 'site' and
// 'query' then play no part.
boost::asio::awaitable<ToolResult> RssTool::execute(Json args) {
    if (config_.url) {
        std::uint64_t limit = config_.max_items;
        if (args.is_object()) {
            auto it = args.find("limit");
            // The unsigned test comes first because a value above the signed 64-bit range would
            // look negative after the conversion. A limit of 200 becomes 50, while -3 or "5"
            // leaves max_items in force. A caller may also go above max_items, up to the cap.
            if (it != args.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
                limit = std::min<std::uint64_t>(it->get<std::uint64_t>(), kUrlModeMaxLimit);
        }
        auto url = render_url(*config_.url, args);
        if (!url) co_return ToolResult::failure("URL template error: " + url.error());
        // When the template fixes the host, the operator has chosen it; otherwise the arguments
        // can, and the request is sent under the other aim.
        auto feed = co_await fetch_feed(*url, corvane::http::url_template_fixes_host(*config_.url) ? http::Aim::operators
                                                                                                  : http::Aim::chosen);
        if (!feed) co_return ToolResult::failure(feed.error());
        auto items = parse_items((*feed)->document, *url, limit);
        // A feed with a channel but no items is a valid empty result with count 0. Only a document
        // that has neither is reported as not RSS.
        if (items.empty() && !has_channel((*feed)->document)) {
            const std::string& text = (*feed)->text;
            // Finds the byte length of the first 40 characters, so that the quoted start does not
            // end inside a multi-byte character. Forty two-byte letters give 80. A byte that does
            // not decode counts as one character, which keeps the loop moving.
            std::size_t head = 0;
            for (std::size_t chars = 0; head < text.size() && chars < 40; ++chars) {
                char32_t c = 0;
                const std::size_t n = util::decode_utf8_at(text, head, c);
                head += n == 0 ? 1 : n;
            }
            co_return ToolResult::failure("Response is not RSS (got " + std::to_string(text.size()) +
                                          " bytes, starts with '" + text.substr(0, head) + "')");
        }
        co_return answer(Json{{"count", items.size()}, {"results", items}});
    }

    const std::string supported = supported_list(config_);
    auto site = string_member(args, "site");
    auto query = string_member(args, "query");
    if (!site || site->empty() || !query || query->empty())
        co_return ToolResult::failure("Error: both 'site' and 'query' are required. Supported: " + supported);
    // Points into the config rather than at a copy, so it stays usable across the wait below as
    // long as the tool lives.
    const std::string* feed_url = nullptr;
    for (const auto& [name, url] : config_.feeds)
        if (name == *site) feed_url = &url;
    if (!feed_url) co_return ToolResult::failure("Unknown site '" + *site + "'. Supported: " + supported);
    auto feed = co_await fetch_feed(*feed_url, http::Aim::operators);
    if (!feed) co_return ToolResult::failure(feed.error() + ". Supported: " + supported);
    const auto words = query_words(*query);
    // The limit applies before the search: with max_items 20 only the first 20 items of the feed
    // are compared with the query.
    auto items = parse_items((*feed)->document, *feed_url, config_.max_items);
    Json results = Json::array();
    for (const auto& item : items) {
        // parse_items sets title and description as strings in each record, which these reads
        // depend on.
        const std::string haystack =
            util::unicode_lower(item["title"].get<std::string>() + " " + item["description"].get<std::string>());
        // One matching word is enough, and it may sit inside a longer one: "art" matches "Start".
        if (std::any_of(words.begin(), words.end(),
                        [&](const std::string& w) { return haystack.find(w) != std::string::npos; }))
            results.push_back(item);
        if (results.size() >= config_.max_items) break;
    }
    // Without a match the first items of the feed are returned instead, so a count above 0 does
    // not prove that the query was found. A query without words ends up here too.
    if (results.empty())
        for (std::size_t i = 0; i < items.size() && i < kFallbackItems; ++i) results.push_back(items[i]);
    // The count stands before the moved results, and braces evaluate from left to right, so the
    // size is read while the array is still full.
    co_return answer(
        Json{{"count", results.size()}, {"query", *query}, {"results", std::move(results)}, {"site", *site}});
}

}  // namespace corvane::tools::rss_search
