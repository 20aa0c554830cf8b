#pragma once
// The fetch proxy: GET /proxy and GET /proxy/content fetch a page of another
// site for the browser. Every fetch goes through the shared address guard,
// which keeps it off the server's own network (private and special-purpose
// addresses refused after name resolution, each connection pinned to an
// address that passed that test, every redirect hop checked again), and the
// proxy adds its own rules: http and https on ports 80 and 443 only, and an
// optional host allow list.
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/proxy/services.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/http/client.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::proxy {

// Why a fetch failed: the status and the plain-text message the routes
// answer with (the guard's failures, and the proxy's own).
using Failure = corvane::http::FetchFailure;

template <class T>
using Outcome = corvane::Result<T, Failure>;

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// A response whose head has arrived; its body is still unread. Dropping it
// without reading stops the transfer.
struct Response {
    boost::urls::url url;  // the address that answered, after redirects
    int status = 0;
    ResponseHeaders headers;
    corvane::http::BodyReceiver body;
};

// A page read whole.
struct Page {
    std::string url;           // the final address after redirects
    std::string content_type;  // as the site sent it, or "text/html"
    std::string body;          // UTF-8, invalid sequences replaced by U+FFFD
};

struct FetchOptions {
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    // The address rules of the shared guard. The server admits no host by
    // name; tests give a resolver table and admit their fake sites' names.
    corvane::http::AddressPolicy addresses;
};

// The URL the text names when the proxy may fetch it: http or https, a host,
// port 80 or 443 if one is given, and the host admitted by the allow list
// (empty list: any host). Host and scheme come back lower-cased and a
// default port dropped.
Outcome<boost::urls::url> check_url(std::string_view text, const std::vector<std::string>& allow_hosts);

// Fetches the URL through the shared address guard (corvane/http/address_guard.hpp),
// following at most 5 redirects, each hop checked again.
boost::asio::awaitable<Outcome<Response>> fetch_checked(const boost::urls::url& url,
                                                        const std::vector<std::string>& allow_hosts,
                                                        FetchOptions options = {});

// True when the headers forbid showing the page in a frame
// (x-frame-options deny/sameorigin, or any frame-ancestors directive).
bool blocks_framing(const ResponseHeaders& headers);

// Reads the whole body of the response.
boost::asio::awaitable<Outcome<Page>> read_page(Response response);

// The document without scripts, noscript and iframe elements, on* attributes
// and javascript: links.
std::string sanitize_html(std::string_view html);
// The document with a base element for `base` after its head tag (in front of
// everything when it has none).
std::string inject_base(std::string_view html, std::string_view base);
// The trimmed inner content of the body element, or the whole document when
// it has no non-empty body element.
std::string extract_body(std::string_view html);

// GET /proxy?url=...: a redirect to the site when it may be framed, its
// sanitised page with a base element otherwise.
boost::asio::awaitable<listener::HttpResponse> proxy_page(std::shared_ptr<const proxy::Services> services, server::RequestContext& ctx);
// GET /proxy/content?url=...: the sanitised body content of the page.
boost::asio::awaitable<listener::HttpResponse> proxy_content(std::shared_ptr<const proxy::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::proxy
