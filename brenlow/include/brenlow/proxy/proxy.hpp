#pragma once
// The fetch proxy: GET /proxy and GET /proxy/content fetch a page of another
// site for the browser. Every fetch is kept off the server's own network:
// http and https on ports 80 and 443 only, an optional host allow list,
// private and special-purpose addresses refused after name resolution, each
// connection pinned to an address that passed that test, and every redirect
// hop checked again.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/server/router.hpp"
#include "corvane/async/mpsc.hpp"
#include "corvane/config/server_config.hpp"
#include "corvane/http/client.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::proxy {

// Why a fetch failed: the status and the plain-text message the routes answer with.
struct Failure {
    unsigned status = 0;
    std::string message;
    friend bool operator==(const Failure&, const Failure&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Failure& f) {
        return out << f.status << " " << f.message;
    }
};

template <class T>
using Outcome = corvane::Result<T, Failure>;

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// A response whose head has arrived; its body is still unread. Dropping it
// without reading stops the transfer.
struct Response {
    boost::urls::url url;  // the address that answered, after redirects
    int status = 0;
    ResponseHeaders headers;
    corvane::async::UnboundedReceiver<corvane::http::BodyItem> body;
};

// A page read whole.
struct Page {
    std::string url;           // the final address after redirects
    std::string content_type;  // as the site sent it, or "text/html"
    std::string body;          // UTF-8, invalid sequences replaced by U+FFFD
};

// FOR TESTS ONLY. Tests cannot reach outside sites, and loopback, where their
// fake sites listen, is refused by design. With this set, names resolve only
// from `names` (an absent name fails to resolve; the system resolver is never
// asked) and loopback addresses found there are admitted; every other
// address, address literals in URLs included, is judged as usual. A name's
// endpoints carry the port the fake site listens on.
struct TestNetwork {
    std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> names;
};

struct FetchOptions {
    std::uint64_t max_body_bytes = corvane::config::ProxyConfig::kDefaultMaxBodyBytes;
    std::shared_ptr<const TestNetwork> test_network;  // tests only; null in the server
};

// The URL the text names when the proxy may fetch it: http or https, a host,
// port 80 or 443 if one is given, and the host admitted by the allow list
// (empty list: any host). Host and scheme come back lower-cased and a
// default port dropped.
Outcome<boost::urls::url> check_url(std::string_view text, const std::vector<std::string>& allow_hosts);

// True for addresses the proxy must never contact: private, loopback,
// link-local, documentation, multicast and other special-purpose ranges.
bool is_blocked_ip(const boost::asio::ip::address& address);

// Fetches the URL, following at most 5 redirects, each hop checked again.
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
boost::asio::awaitable<server::HttpResponse> proxy_page(server::RequestContext& ctx);
// GET /proxy/content?url=...: the sanitised body content of the page.
boost::asio::awaitable<server::HttpResponse> proxy_content(server::RequestContext& ctx);

}  // namespace brenlow::proxy
