#pragma once
// The router's fallback: every request that no built-in route takes goes to
// the most specific custom route that answers its method and path.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "brenlow/routes/services.hpp"
#include "brenlow/routes/route_response.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::routes {

// The fallback handler: dispatches and keeps the route marker for the access log.
boost::asio::awaitable<listener::HttpResponse> custom_route_fallback(std::shared_ptr<const routes::Services> services, server::RequestContext& ctx);

// Selects the route (the highest specificity, the earlier of equal ones),
// checks its access mode, then serves its folder or runs its handler on the
// route threads. The request's body is taken.
boost::asio::awaitable<RoutedResponse> dispatch_custom_route(std::shared_ptr<const routes::Services> state,
                                                             listener::HttpRequest& request);

// Nothing when the caller may use the route; else the 401 answer, or 403
// "forbidden" for an admin token limited to templates that does not name the
// route's agent (`agent`: the agent whose folder holds the route; none for a
// global route, which such a token never opens). `user_present`: a web user
// was resolved for the request (routes with auth user).
std::optional<RoutedResponse> check_route_auth(const routes::Services& state, const LoadedRoute& route,
                                               const std::optional<std::string>& agent, const server::Headers& headers,
                                               bool user_present);

}  // namespace brenlow::routes
