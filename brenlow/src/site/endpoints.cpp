// The site's route handlers: each reads the published site under the slot's
// read lock and answers from it.
#include "brenlow/site/endpoints.hpp"

#include <algorithm>
#include <vector>

#include "brenlow/site/render.hpp"
#include "brenlow/site/site.hpp"

namespace brenlow::site {

using boost::asio::awaitable;

namespace {

// Accepts a null site. The localhost address is used when there is no site, or when the site has
// no canonical base and the request has no usable host header.
std::string fallback_base(const Site* site, const server::Headers& request, bool tls) {
    if (site)
        if (auto base = base_url(site->config, request, tls)) return *base;
    return "http://localhost";
}

// After a new site is published, clients may go on using their cached copy for up to an hour.
HttpResponse cached_for_an_hour(std::string body, std::string_view content_type) {
    HttpResponse res;
    res.headers.insert("content-type", content_type);
    res.headers.insert("cache-control", "public, max-age=3600");
    res.body = std::move(body);
    return res;
}

}  // namespace

// Works without a site, unlike sitemap_body, which needs the page lists.
std::string robots_body(const Site* site, const server::Headers& request, bool tls) {
    return "User-agent: *\nAllow: /\nSitemap: " + fallback_base(site, request, tls) + "/sitemap.xml\n";
}

// Lists the home address first, then each page name once in sorted order, gathered from the cards,
// the extra pages and the hand-made files.
std::string sitemap_body(const Site& site, const server::Headers& request, bool tls) {
    const std::string base = fallback_base(&site, request, tls);
    std::vector<std::string> names;
    for (const auto& card : site.config.cards) names.push_back(card.href);
    for (const auto& page : site.config.extra_pages) names.push_back(page.href);
    // The hand-made index is left out because the line for base + "/" already stands for it.
    for (const auto& [name, text] : site.html_pages)
        if (name != "index.html") names.push_back(name);
    // std::unique drops only neighbouring duplicates, so the sort has to come first. A name that
    // is both a card and a hand-made file then appears once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    // The whole address is escaped, since a bare "&" or "<" would break the XML.
    auto line = [&](const std::string& url) { out += "  <url><loc>" + html_escape(url) + "</loc></url>\n"; };
    line(base + "/");
    for (const auto& name : names) line(base + "/" + name);
    out += "</urlset>\n";
    return out;
}

// A hand-made index.html wins over the index built from the template.
awaitable<HttpResponse> render_index(std::shared_ptr<const site::Services> services, server::RequestContext& ctx) {
    auto slot = co_await services->site->read();
    // The slot holds an empty optional until a first site is published; until then the answer is
    // not found.
    if (!*slot) co_return not_found();
    // The three dereferences go through the guard, the optional and the shared pointer. The
    // reference stays valid because the guard lives until the coroutine ends.
    const Site& site = ***slot;
    const server::Headers& headers = ctx.request.base();
    if (auto it = site.html_pages.find("index.html"); it != site.html_pages.end())
        co_return static_html_response(it->second, headers);
    co_return html_response(render_index(site, headers, ctx.client.tls), headers);
}

awaitable<HttpResponse> render_doc_page(std::shared_ptr<const site::Services> services, server::RequestContext& ctx) {
    auto slot = co_await services->site->read();
    if (!*slot) co_return not_found();
    const Site& site = ***slot;
    const server::Headers& headers = ctx.request.base();
    const std::string& page = ctx.params["page"];
    // Names without this ending are not looked up at all, so the href of a card or extra page must
    // end in .html to be served here. Templates are not served either, as the loader keeps
    // *.tpl.html out of html_pages.
    if (!page.ends_with(".html")) co_return not_found();
    // Hand-made pages are tried before converted ones, so a file in the site folder hides a
    // markdown page with the same name.
    if (auto it = site.html_pages.find(page); it != site.html_pages.end())
        co_return static_html_response(it->second, headers);
    if (auto it = site.pages.find(page); it != site.pages.end())
        co_return html_response(render_doc_page(site, page, it->second, headers, ctx.client.tls), headers);
    co_return not_found();
}

// A site without a style.css still answers here, with an empty style sheet.
awaitable<HttpResponse> serve_style(std::shared_ptr<const site::Services> services, server::RequestContext& ctx) {
    auto slot = co_await services->site->read();
    if (!*slot) co_return not_found();
    co_return css_response((**slot)->style, ctx.request.base());
}

// Touches no site state, so it answers the same before and after a site is loaded.
awaitable<HttpResponse> serve_favicon(RequestContext&) {
    HttpResponse res;
    res.headers.insert("content-type", "image/svg+xml; charset=utf-8");
    res.headers.insert("cache-control", "public, max-age=86400");
    // Tells browsers to keep to the declared type instead of guessing one from the bytes.
    res.headers.insert("x-content-type-options", "nosniff");
    res.body = std::string(favicon_svg());
    co_return res;
}

awaitable<HttpResponse> serve_robots(std::shared_ptr<const site::Services> services, server::RequestContext& ctx) {
    auto slot = co_await services->site->read();
    // A raw pointer is enough because the read guard is held until the response is built. Null
    // means no site yet, and robots_body still gives an answer then.
    const Site* site = *slot ? (*slot)->get() : nullptr;
    co_return cached_for_an_hour(robots_body(site, ctx.request.base(), ctx.client.tls), "text/plain; charset=utf-8");
}

awaitable<HttpResponse> serve_sitemap(std::shared_ptr<const site::Services> services, server::RequestContext& ctx) {
    auto slot = co_await services->site->read();
    // A sitemap has nothing to list without a site, so this answers not found where serve_robots
    // falls back.
    if (!*slot) co_return not_found();
    co_return cached_for_an_hour(sitemap_body(***slot, ctx.request.base(), ctx.client.tls), "application/xml; charset=utf-8");
}

}  // namespace brenlow::site
