#pragma once
// The shared table of custom routes, named for the holders of the table
// (custom_routes.hpp loads it; corvane/async/rw_lock.hpp guards it).
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::async {
template <class T>
class AsyncRwLock;
}

namespace corvane::route {
struct LoadedRoute;  // corvane/route/loaded_route.hpp
}  // namespace corvane::route

namespace brenlow::routes {

// A compiled custom route: a script route or a static folder.
using corvane::route::LoadedRoute;

struct CustomRoute {
    std::optional<std::string> agent;  // the agent whose `route_files` named it; nothing for the routes folder
    std::shared_ptr<const LoadedRoute> route;
};

using CustomRouteList = std::vector<CustomRoute>;  // in registration order
using CustomRouteTable = std::shared_ptr<corvane::async::AsyncRwLock<CustomRouteList>>;

// A new, empty, shared table.
CustomRouteTable new_custom_route_table();

}  // namespace brenlow::routes
