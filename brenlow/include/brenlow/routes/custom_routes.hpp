#pragma once
// The shared table of custom routes and the bookkeeping of one route-loading
// pass. Whoever rebuilds the table (start-up, the repository poll, the
// configuration watcher) collects the new routes first, then takes the write
// lock and replaces the whole list.
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/routes/custom_route_table.hpp"
#include "corvane/async/rw_lock.hpp"

namespace brenlow::routes {

// What identifies a custom route: the method text and the path text, both
// compared byte for byte (no case folding, no path normalisation).
struct RouteKey {
    std::string method;
    std::string path;

    friend auto operator<=>(const RouteKey&, const RouteKey&) = default;
};

// One loading pass's registrations: route key -> the name of the route that
// took it first.
using RouteRegistrations = std::map<RouteKey, std::string>;

// Registers `name` under `key`. Nothing when the key was free; otherwise the
// name of the route that holds it (the registrations stay unchanged).
std::optional<std::string> register_route(RouteRegistrations& registrations, RouteKey key, std::string name);

// The owner shown for a route: the agent's name, or "global".
std::string name_or_global(const std::optional<std::string>& agent);

// True when both keys are equal byte for byte.
bool same_route(const RouteKey& a, const RouteKey& b);

}  // namespace brenlow::routes
