#pragma once
// The web login's cookie acts only from the server's own pages: a request
// that would change something and carries the cookie of a live login comes
// from a page of this server's origin, or is refused.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/identity/access.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::identity {

// The origin the request was sent to, "scheme://host[:port]" in lower case
// without a default port: https when the client came over TLS (its own, or
// as a trusted proxy said), else http; the host of `X-Forwarded-Host` when a
// trusted proxy sent it, else `Host`. Nothing without a usable host.
std::optional<std::string> own_origin(const server::Headers& headers, const listener::ClientAddress& client);

// Whether a browser says the request comes from a page of the server's own
// origin: `Sec-Fetch-Site: same-origin`, or without that header an `Origin`
// equal to own_origin. A request that says neither does not.
bool from_own_origin(const server::Headers& headers, const listener::ClientAddress& client);

// Whether the method may change state: anything but GET, HEAD, OPTIONS and TRACE.
bool changes_state(listener::http::verb method);

// The router's guard: a request that changes state and carries the cookie
// of a live web login, but does not come from the server's own origin, is
// answered 403 and goes no further; every other request goes on to `next`.
boost::asio::awaitable<listener::HttpResponse> refuse_foreign_cookie_use(std::shared_ptr<const identity::Access> access,
                                                                         server::RequestContext& ctx,
                                                                         const server::RouteHandler& next);

}  // namespace brenlow::identity
