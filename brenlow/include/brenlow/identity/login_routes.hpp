#pragma once
// The login routes of the web console and the web user ticket. The login
// page itself is one of the pages of brenlow/web.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/identity/access.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::identity {

// POST /login, under the login limits (login_throttle.hpp) of the request's
// client address and the account it names; sets the device cookie at a
// success. A refused attempt is answered 429 and logged.
boost::asio::awaitable<listener::HttpResponse> admin_login_route(std::shared_ptr<const Access> access,
                                                         server::RequestContext& ctx);
// POST /logout.
boost::asio::awaitable<listener::HttpResponse> logout_route(std::shared_ptr<const Access> access, server::RequestContext& ctx);
// POST /v1/user-ticket.
boost::asio::awaitable<listener::HttpResponse> user_ticket(std::shared_ptr<const Services> services,
                                                         server::RequestContext& ctx);

}  // namespace brenlow::identity
