/*
 * Serves the web interface's scripts, styles and pages from assets embedded in the program.
 * static_asset_handlers turns each kAssets row into a route whose handler looks the text up on
 * every request, while serve_widget fills the default model into the widget page. Both build their
 * answer with text_response, and HTML also gets the policy headers of add_page_headers.
 * replace_all is the plain marker substitution that the widget page and the demo overlay share.
 */
#include "brenlow/pages/ui.hpp"

#include <array>

#include "brenlow/pages/web_assets.hpp"
#include "brenlow/server/page_policy.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::pages {

using boost::asio::awaitable;
using listener::http::field;
using listener::http::status;
using listener::HttpResponse;
using server::RequestContext;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "application/javascript";
constexpr std::string_view kStyle = "text/css";
// Browsers may keep a copy but must check with the server before reusing it.
constexpr std::string_view kNoCache = "no-cache";
constexpr std::string_view kOneDay = "public, max-age=86400";

// A row holds the request path, the asset's embedded name, its content type and its cache rule.
// Path and name may differ: /dist/pages/cron.js serves pages/cron.js. Rows with {} as the cache
// rule get no Cache-Control header. A name that is not embedded still compiles and answers 404 at
// run time.
constexpr std::array kAssets = {
    StaticAsset{"/widget.js", "widget.js", "application/javascript; charset=utf-8", "public, max-age=3600"},
    // The widget library.
    StaticAsset{"/dist/widget.js", "dist/widget.js", kScript, kNoCache},
    StaticAsset{"/dist/widget.css", "dist/widget.css", kStyle, kNoCache},
    StaticAsset{"/dist/markdown.js", "dist/markdown.js", kScript, kNoCache},
    StaticAsset{"/dist/table.js", "dist/table.js", kScript, kNoCache},
    StaticAsset{"/dist/table.css", "dist/table.css", kStyle, kNoCache},
    StaticAsset{"/dist/tree.js", "dist/tree.js", kScript, kNoCache},
    StaticAsset{"/dist/tree.css", "dist/tree.css", kStyle, kNoCache},
    StaticAsset{"/dist/datasource.js", "dist/datasource.js", kScript, kNoCache},
    StaticAsset{"/dist/popup.js", "dist/popup.js", kScript, kNoCache},
    StaticAsset{"/dist/popup.css", "dist/popup.css", kStyle, kNoCache},
    // The chart module the widget library loads on demand, and the bundled
    // syntax highlighter of the widget page.
    StaticAsset{"/dist/chart.js", "dist/chart.js", kScript, kNoCache},
    StaticAsset{"/dist/vendor/highlight.min.js", "dist/vendor/highlight.min.js", kScript, kOneDay},
    StaticAsset{"/dist/vendor/highlight-dark.min.css", "dist/vendor/highlight-dark.min.css", kStyle, kOneDay},
    // The frame, API reading and formats shared by the operator pages.
    StaticAsset{"/dist/console.js", "dist/console.js", kScript, kNoCache},
    StaticAsset{"/dist/console.css", "dist/console.css", kStyle, kNoCache},
    // The scripts of the pages below and of the widget page.
    StaticAsset{"/dist/pages/widget_frame.js", "pages/widget_frame.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/dashboard.js", "pages/dashboard.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/sessions.js", "pages/sessions.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/budgets.js", "pages/budgets.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/cron.js", "pages/cron.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/workflows.js", "pages/workflows.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/agent.js", "pages/agent.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/demo.js", "pages/demo.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/demo_overlay.js", "pages/demo_overlay.js", kScript, kNoCache},
    StaticAsset{"/dist/pages/login.js", "pages/login.js", kScript, kNoCache},
    // The web login and the operator pages.
    StaticAsset{"/login", "pages/login.html", kHtml, {}},
    StaticAsset{"/dashboard", "pages/dashboard.html", kHtml, {}},
    StaticAsset{"/sessions", "pages/sessions.html", kHtml, {}},
    StaticAsset{"/budgets", "pages/budgets.html", kHtml, {}},
    StaticAsset{"/cron", "pages/cron.html", kHtml, {}},
    StaticAsset{"/workflows", "pages/workflows.html", kHtml, {}},
    // The widget's landing page.
    StaticAsset{"/demo", "pages/demo.html", kHtml, {}},
};

HttpResponse text_response(std::string body, std::string_view content_type, std::string_view cache_control) {
    HttpResponse res;
    res.status = status::ok;
    res.headers.set(field::content_type, content_type);
    if (!cache_control.empty()) res.headers.set(field::cache_control, cache_control);
    res.body = std::move(body);
    return res;
}

HttpResponse not_found() {
    HttpResponse res;
    res.status = status::not_found;
    res.headers.set(field::content_type, "text/plain; charset=utf-8");
    res.body = "not found";
    return res;
}

}  // namespace

std::span<const StaticAsset> static_assets() { return kAssets; }

std::vector<AssetRoute> static_asset_handlers() {
    std::vector<AssetRoute> out;
    for (const StaticAsset& asset : kAssets) {
        // The row is captured by copy; its views point at string literals, so they stay valid as
        // long as the handler.
        server::RouteHandler handler = [asset](RequestContext&) -> awaitable<HttpResponse> {
            const auto text = pages::find(asset.asset);
            if (!text) co_return not_found();
            HttpResponse res = text_response(std::string(*text), asset.content_type, asset.cache_control);
            // Compares the text, so a page must use kHtml's exact value to receive the policy
            // headers; an HTML type written otherwise goes out without them.
            if (asset.content_type == kHtml) add_page_headers(res.headers, Framing::own_pages);
            co_return res;
        };
        out.push_back({std::string(asset.path), std::move(handler)});
    }
    return out;
}

// Copies the text before each hit, then the replacement, and goes on after the marker, so markers
// inside the replacement are not expanded. With "--" replaced by "-", a--b-- becomes a-b-. The
// marker must not be empty: find would hit the same place without end.
std::string replace_all(std::string_view text, std::string_view marker, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto hit = text.find(marker); hit != std::string_view::npos; hit = text.find(marker, at)) {
        out.append(text.substr(at, hit - at));
        out.append(with);
        at = hit + marker.size();
    }
    out.append(text.substr(at));
    return out;
}

// The two policies differ only in framed_anywhere and are built once, on the first call, then
// reused for each response.
void add_page_headers(listener::http::fields& headers, Framing framing) {
    static const server::PageHeaders own(
        server::PagePolicy{.more_script_sources = "", .more_connect_sources = "blob:", .framed_anywhere = false});
    static const server::PageHeaders any(
        server::PagePolicy{.more_script_sources = "", .more_connect_sources = "blob:", .framed_anywhere = true});
    (framing == Framing::any_site ? any : own).add_to(headers);
}

// The model name is escaped because it lands in HTML. The process ends if widget.html is not
// embedded, since text aborts on a missing name.
std::string widget_page(std::string_view default_model) {
    return replace_all(pages::text("widget.html"), "__DEFAULT_MODEL__", corvane::util::html_escape(default_model));
}

// Takes the services pointer by value, so the coroutine frame keeps them alive. Unlike the pages
// in kAssets, the widget may be framed by any site.
awaitable<HttpResponse> serve_widget(std::shared_ptr<const pages::Services> services, server::RequestContext& ctx) {
    HttpResponse res = text_response(widget_page(services->widget.default_model), kHtml, kNoCache);
    add_page_headers(res.headers, Framing::any_site);
    co_return res;
}

}  // namespace brenlow::pages
