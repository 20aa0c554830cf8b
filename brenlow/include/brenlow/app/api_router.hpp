#pragma once
// The HTTP API: every route of the admin and public halves, each handler
// bound to the services of its area, and the access log around them.
#include <memory>

#include "brenlow/app/app_state.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::app {

// The router with every route, its handlers given what they use of `state`.
std::shared_ptr<const server::Router> build_router(std::shared_ptr<const AppState> state);

}  // namespace brenlow::app
