#pragma once
// The HTTP routes that native plug-ins registered, mounted once when the
// router is built: every method of the path goes to the plug-in's handler on
// the blocking pool, outside the access log and the JSON body limit.
//
// Authorisation modes: 0 public; 1 the inbound bearer token
// (`inbound.token_env`; a blank name admits loopback clients only); 2 the
// admin check. A route of any other mode, or whose path is empty, lacks the
// leading "/" or is taken already, is not mounted (a WARN says why).
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "brenlow/plugin/services.hpp"
#include "brenlow/server/router.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

namespace brenlow::plugin {

inline constexpr std::string_view kLogTarget = "brenlow::server_plugin";

// Adds `routes` to `router`, in order.
void mount_plugin_routes(server::Router& router, const std::vector<corvane::plugin_host::PluginRoute>& routes,
                         std::shared_ptr<const plugin::Services> services);

// The header texts a plug-in sees: name, value, name, value ... grouped by
// name (lower case) in order of first appearance, values in arrival order;
// a value with a byte other than tab or visible ASCII is passed empty.
std::vector<std::string> plugin_header_texts(const server::Headers& headers);

// Forwards one request to the route's handler and turns its answer into the
// response; 500 with nothing else for a status outside 100..999, a content
// type that is no valid header value, or a failed call.
boost::asio::awaitable<listener::HttpResponse> proxy_to_plugin(const corvane::plugin_host::PluginRoute& route,
                                                             server::RequestContext& ctx);

}  // namespace brenlow::plugin
