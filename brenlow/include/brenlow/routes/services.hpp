#pragma once
// What the custom routes use: the kernel, the loaded route table, the
// threads of their handlers and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"
#include "brenlow/routes/custom_routes.hpp"

namespace corvane {
class Kernel;
}

namespace corvane::script_engine {
class ScriptPool;
}

namespace brenlow::routes {

struct Services : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    CustomRouteTable routes;
    // The threads that run custom-route handlers (routes.handler_threads);
    // none: the shared pool.
    std::shared_ptr<corvane::script_engine::ScriptPool> route_pool;
};

}  // namespace brenlow::routes
