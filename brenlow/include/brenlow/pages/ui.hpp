#pragma once
// The browser front-end answered from memory: the embeddable widget (loader
// script and widget page), the library modules and style sheets, the operator
// console pages and the two demo pages. Everything is a text compiled into
// the program (web_assets); only the demo tab list is read from disk, on
// every request of the overlay page.
#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/pages/services.hpp"
#include "brenlow/pages/demo_config.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::pages {

// One fixed route: the embedded text it answers and its two headers.
struct StaticAsset {
    std::string_view path;           // the route, e.g. "/dist/table.js"
    std::string_view asset;          // its name under brenlow/web, e.g. "dist/table.js"
    std::string_view content_type;
    std::string_view cache_control;  // empty: no Cache-Control header
};

// Every fixed page and asset, in route order.
std::span<const StaticAsset> static_assets();

struct AssetRoute {
    std::string path;
    server::RouteHandler handler;
};

// A GET handler per fixed route. Each answers 200 with the embedded text and
// the row's headers, or 404 "not found" when this build lacks the text.
std::vector<AssetRoute> static_asset_handlers();

// Who may show a page in a frame.
enum class Framing { own_pages, any_site };

// The security headers of a page of brenlow/web: its scripts come from the
// server only (no inline script), images from the server or inline (data:),
// and it fetches from the server only. The widget page is framed by any
// site; the others by the server's own pages only.
void add_page_headers(listener::http::fields& headers, Framing framing);

// The widget page with every "__DEFAULT_MODEL__" (each stands inside a
// double-quoted attribute) replaced by `default_model`, escaped so that the
// attribute holds exactly that text.
std::string widget_page(std::string_view default_model);

// GET /widget: the widget page for the configured default model.
boost::asio::awaitable<listener::HttpResponse> serve_widget(std::shared_ptr<const pages::Services> services, server::RequestContext& ctx);

// `text` with every occurrence of `marker` replaced by `with`.
std::string replace_all(std::string_view text, std::string_view marker, std::string_view with);

// The tabs of config/demo.yaml under the working directory, read now. Any
// failure (missing or unreadable file, invalid UTF-8 or YAML, a missing or
// repeated key) gives no tabs and is not logged.
std::vector<DemoTab> load_demo_config();

// `  <button data-url="…" data-model="…">label</button>`, each value escaped.
std::string render_demo_tab(const DemoTab& tab);

// The overlay page with its tab bar filled in.
std::string demo_overlay_page(const std::vector<DemoTab>& tabs);

// GET /demo/overlay: the overlay page with the tabs of the file as it is now.
boost::asio::awaitable<listener::HttpResponse> demo_overlay(server::RequestContext& ctx);

}  // namespace brenlow::pages
