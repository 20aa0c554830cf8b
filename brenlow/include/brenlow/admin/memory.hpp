#pragma once
// GET /v1/memory/:scope (admin route, administrators only): what the turn
// hooks keep for a scope, from the first hook that has a snapshot of it;
// 404 {"error": "no memory for this scope"} when none has.
#include <boost/asio/awaitable.hpp>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::admin {

boost::asio::awaitable<listener::HttpResponse> get_memory(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::admin
