#pragma once
// User identities across channels (admin routes, administrators only):
// GET /v1/users lists them, POST /v1/users/link merges one canonical user
// into another and moves its data, POST /v1/users/:id/unlink splits one.
#include <boost/asio/awaitable.hpp>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/router.hpp"

namespace brenlow::admin {

// {"users": [...]} in the registry's order.
boost::asio::awaitable<listener::HttpResponse> list_users(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// {"merged": n}. Both ids are first taken to their canonical ids, so a link
// given external ids moves the data stored under the canonical ones.
boost::asio::awaitable<listener::HttpResponse> link_users(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);
// {"unlinked": n}.
boost::asio::awaitable<listener::HttpResponse> unlink_user(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

// The answer to a caller restricted to templates: 403 {"error": "access
// denied: administrators only"}; nothing for an administrator.
std::optional<listener::HttpResponse> refuse_operator(const server::RequestContext& ctx);

}  // namespace brenlow::admin
