#pragma once
// The admin check in front of the operator API, and who a caller is.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "brenlow/identity/access.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::identity {

// The token of an `authorization: Bearer <token>` header (scheme written
// exactly so, token trimmed); nothing for another scheme or a header with
// bytes other than visible ASCII and tab.
std::optional<std::string> bearer_token(std::string_view header);

// The caller's principal from the request's credentials: the first admin
// token equal to the Bearer credential, else the user of the live login
// session of the `corvane_session` cookie; nothing when neither.
std::optional<server::Principal> resolve_principal(const identity::Access& state, const listener::HttpRequest& request);
std::optional<server::Principal> resolve_principal(const identity::Access& state, const server::Headers& headers);

// A client on this machine, as the rules that trust loopback see it: a
// loopback address (also in its IPv4-mapped IPv6 form, how IPv4 clients
// arrive at a listener bound to "[::]") that came with no forwarding header
// of an untrusted peer (listener::ClientAddress::loopback).
bool is_loopback_client(const listener::ClientAddress& client);

// Open mode: no admin token and no web user configured.
bool open_mode(const identity::Access& state);

// Whether the caller is an administrator (no template list): in open mode a
// loopback client, otherwise the holder of an unrestricted token or login.
// What public routes show in full to administrators only hangs on this.
bool caller_is_admin(const identity::Access& state, const listener::ClientAddress& client, const server::Headers& headers);

// The layer of the admin routes: stores the principal and runs `next`, or
// answers 401. In open mode only loopback clients pass.
boost::asio::awaitable<listener::HttpResponse> require_admin(std::shared_ptr<const identity::Access> access,
                                                           server::RequestContext& ctx,
                                                           const server::RouteHandler& next);

// The layer of the monitoring route (/metrics), whose figures are the whole
// server's: a loopback client (a scraper on this machine) passes as it is,
// any other caller with the credential of an administrator (a token or a
// login without a template list); 401 without one, 403 for an operator
// restricted to templates.
boost::asio::awaitable<listener::HttpResponse> require_admin_or_loopback(std::shared_ptr<const identity::Access> access,
                                                                        server::RequestContext& ctx,
                                                                        const server::RouteHandler& next);

// GET /v1/me.
boost::asio::awaitable<listener::HttpResponse> me(server::RequestContext& ctx);

}  // namespace brenlow::identity
