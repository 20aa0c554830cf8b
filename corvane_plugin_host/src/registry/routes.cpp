#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"
#include "lib/callbacks.hpp"

namespace corvane::plugin_host {

RouteResponse PluginRegistry::call_route(const PluginRoute& route, const AbiRouteRequest& request) {
    AbiRouteResponse response{};
    PluginStatus error{};
    if (route.handler && route.handler->handle) {
        // No kernel, model or state: routes can neither run agents nor call the model.
        CallTable table(*route.plugin, PluginCallContext{});
        // A fault leaves the response as the handler had written it.
        guarded([&] { route.handler->handle(nullptr, &request, table.host(), &response, &error); });
    }
    RouteResponse out;
    out.status = response.status;
    out.body = take_plugin_string(response.body);
    if (response.content_type.ptr && response.content_type.len != 0) {
        out.content_type.assign(reinterpret_cast<const char*>(response.content_type.ptr),
                                static_cast<std::size_t>(response.content_type.len));
        callbacks::host_free(nullptr, response.content_type);
    }
    return out;
}

}  // namespace corvane::plugin_host
