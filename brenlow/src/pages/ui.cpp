#include "brenlow/pages/ui.hpp"

#include <array>

#include "brenlow/pages/web_assets.hpp"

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
constexpr std::string_view kNoCache = "no-cache";
constexpr std::string_view kOneDay = "public, max-age=86400";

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
    // Operator pages.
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
        server::RouteHandler handler = [asset](RequestContext&) -> awaitable<HttpResponse> {
            const auto text = pages::find(asset.asset);
            if (!text) co_return not_found();
            co_return text_response(std::string(*text), asset.content_type, asset.cache_control);
        };
        out.push_back({std::string(asset.path), std::move(handler)});
    }
    return out;
}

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

namespace {

// Text for the inside of a quoted JavaScript string in an inline script:
// quotes and backslashes escaped, and no character that could end the
// script element or the line.
std::string js_string_content(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '\'' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";  // line and paragraph separators
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string widget_page(std::string_view default_model) {
    return replace_all(pages::text("widget.html"), "__DEFAULT_MODEL__", js_string_content(default_model));
}

awaitable<HttpResponse> serve_widget(std::shared_ptr<const pages::Services> services, server::RequestContext& ctx) {
    co_return text_response(widget_page(services->config.widget.default_model), kHtml, kNoCache);
}

}  // namespace brenlow::pages
