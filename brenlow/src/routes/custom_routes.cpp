#include "brenlow/routes/custom_routes.hpp"

namespace brenlow::routes {

CustomRouteTable new_custom_route_table() { return std::make_shared<corvane::async::AsyncRwLock<CustomRouteList>>(); }

std::optional<std::string> register_route(RouteRegistrations& registrations, RouteKey key, std::string name) {
    auto [it, inserted] = registrations.try_emplace(std::move(key), std::move(name));
    if (inserted) return std::nullopt;
    return it->second;
}

std::string name_or_global(const std::optional<std::string>& agent) { return agent ? *agent : std::string("global"); }

bool same_route(const RouteKey& a, const RouteKey& b) { return a.method == b.method && a.path == b.path; }

}  // namespace brenlow::routes
