// The demo overlay: real sites in a frame under a tab bar read from
// config/demo.yaml on every request, with the chat widget on top.
#include "brenlow/server/blocking.hpp"
#include "brenlow/pages/ui.hpp"
#include "brenlow/pages/web_assets.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::pages {

using boost::asio::awaitable;
using listener::http::field;
using listener::HttpResponse;
using server::RequestContext;
using corvane::util::html_escape;

std::vector<DemoTab> load_demo_config() { return load_demo_tabs("config/demo.yaml"); }

std::string render_demo_tab(const DemoTab& tab) {
    return "  <button data-url=\"" + html_escape(tab.url) + "\" data-model=\"" + html_escape(tab.model) + "\">" +
           html_escape(tab.label) + "</button>";
}

std::string demo_overlay_page(const std::vector<DemoTab>& tabs) {
    std::string lines;
    for (const DemoTab& tab : tabs) {
        if (!lines.empty()) lines += '\n';
        lines += render_demo_tab(tab);
    }
    return replace_all(pages::text("pages/demo_overlay.html"), "<!--__TABS__-->", lines);
}

awaitable<HttpResponse> demo_overlay(RequestContext&) {
    std::vector<DemoTab> tabs = co_await server::run_blocking(&load_demo_config);
    HttpResponse res;
    res.headers.set(field::content_type, "text/html; charset=utf-8");
    res.body = demo_overlay_page(tabs);
    add_page_headers(res.headers, Framing::own_pages);
    co_return res;
}

}  // namespace brenlow::pages
