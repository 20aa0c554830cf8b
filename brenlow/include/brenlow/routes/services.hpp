#pragma once
// What the custom routes use: the user registry, the loaded route table, the
// threads of their handlers and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"
#include "brenlow/routes/custom_route_table.hpp"

namespace corvane {
class UserRegistry;
}

namespace corvane::script_engine {
class ScriptPool;
}

namespace brenlow::routes {

struct Services : identity::Access {
    // Who a signed web user is; none without a user database.
    std::shared_ptr<corvane::UserRegistry> user_registry;
    CustomRouteTable routes;
    // The threads that run custom-route handlers (routes.handler_threads);
    // none: the shared pool.
    std::shared_ptr<corvane::script_engine::ScriptPool> route_pool;
};

}  // namespace brenlow::routes
