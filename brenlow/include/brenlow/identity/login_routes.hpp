#pragma once
// The login routes of the web console and the web user ticket.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/identity/access.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::identity {

// GET /login: the login page.
boost::asio::awaitable<server::HttpResponse> login_page(server::RequestContext& ctx);
// POST /login. Wrong passwords are throttled per client address.
boost::asio::awaitable<server::HttpResponse> admin_login(std::shared_ptr<const Access> access,
                                                         server::RequestContext& ctx);
// POST /logout.
boost::asio::awaitable<server::HttpResponse> logout(std::shared_ptr<const Access> access, server::RequestContext& ctx);
// POST /v1/user-ticket.
boost::asio::awaitable<server::HttpResponse> user_ticket(std::shared_ptr<const Services> services,
                                                         server::RequestContext& ctx);

}  // namespace brenlow::identity
