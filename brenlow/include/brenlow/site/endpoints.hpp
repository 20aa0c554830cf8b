#pragma once
// The site over HTTP: the index, the pages, the stylesheet, the icon,
// robots.txt and sitemap.xml, with weak ETags, 304 answers and the browser
// security headers of rendered pages.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "brenlow/site/services.hpp"
#include "brenlow/server/router.hpp"
#include "brenlow/server/types.hpp"

namespace brenlow::site {

using listener::HttpResponse;
using server::RequestContext;

// W/"<hex>" of SipHash-1-3 (zero key) over the body and one byte 0xFF.
std::string etag(std::string_view body);
bool etag_matches(const server::Headers& headers, std::string_view tag);
HttpResponse not_modified(const std::string& tag);
// etag, cache-control, the three browser policy headers and the content
// security policy, in this order.
void page_headers(listener::http::fields& headers, const std::string& tag);
const std::string& content_security_policy();

HttpResponse html_response(std::string html, const server::Headers& request);
HttpResponse static_html_response(std::string html, const server::Headers& request);
HttpResponse css_response(std::string css, const server::Headers& request);
HttpResponse not_found();
// The icon's fixed SVG.
std::string_view favicon_svg();

// The route handlers.
boost::asio::awaitable<HttpResponse> render_index(std::shared_ptr<const site::Services> services, server::RequestContext& ctx);
boost::asio::awaitable<HttpResponse> render_doc_page(std::shared_ptr<const site::Services> services, server::RequestContext& ctx);
boost::asio::awaitable<HttpResponse> serve_style(std::shared_ptr<const site::Services> services, server::RequestContext& ctx);
boost::asio::awaitable<HttpResponse> serve_favicon(RequestContext& ctx);
boost::asio::awaitable<HttpResponse> serve_robots(std::shared_ptr<const site::Services> services, server::RequestContext& ctx);
boost::asio::awaitable<HttpResponse> serve_sitemap(std::shared_ptr<const site::Services> services, server::RequestContext& ctx);

// The bodies of robots.txt and sitemap.xml for a site (or none).
// `tls`: whether the request came over TLS (see base_url).
std::string robots_body(const Site* site, const server::Headers& request, bool tls);
std::string sitemap_body(const Site& site, const server::Headers& request, bool tls);

}  // namespace brenlow::site
