#pragma once
// Loading the custom routes: every route file of the configuration's routes
// folder, then the route files of every agent template, each checked against
// the server's own paths and the routes registered before it. Loading never
// fails as a whole: a file that cannot be used is logged and skipped.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/config/reload.hpp"
#include "brenlow/routes/custom_routes.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_dir.hpp"

namespace brenlow::routes {

inline constexpr std::string_view kLogTarget = "brenlow::server_routes";

// True for a path the server's own routes claim: one non-empty segment
// (the page routes), or a prefix of the API, the assets, the proxy, the
// widget, the demo, the site or the agent pages.
bool conflicts_with_builtin(std::string_view path);

// Reads and compiles one route file and registers it: appends at most one
// route to `table`. Every problem is logged.
void load_custom_routes(CustomRouteList& table, RouteRegistrations& registrations, const std::filesystem::path& file,
                        const std::optional<std::string>& agent);

// One loading pass: the routes folder's files in path order, then the
// `route_files` of each template in template order.
CustomRouteList load_route_table(const corvane::config::ConfigDir& config_dir,
                                 const std::vector<corvane::AgentConfig>& templates);

// Runs a loading pass on a script thread (compiling a script evaluates it),
// then replaces the whole table under its write lock.
boost::asio::awaitable<void> reload_custom_routes(CustomRouteTable table, corvane::config::ConfigDir config_dir,
                                                  std::vector<corvane::AgentConfig> templates);

// The loading pass as a step of the configuration reload.
config::ReloadStep route_reload_step(CustomRouteTable table, corvane::config::ConfigDir config_dir);

}  // namespace brenlow::routes
