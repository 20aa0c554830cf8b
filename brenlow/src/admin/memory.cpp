/*
 * Answers an administrator's request for the memory snapshot of one scope, which it asks of the
 * hook registry.
 */
#include "brenlow/admin/memory.hpp"

#include "brenlow/server/admin_api.hpp"
#include "brenlow/admin/users.hpp"
#include "corvane/kernel/hook_registry.hpp"

namespace brenlow::admin {

boost::asio::awaitable<listener::HttpResponse> get_memory(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    // Memory is per user, not per template: administrators only.
    if (auto refused = admin::refuse_operator(ctx)) co_return *refused;
    // Asked only after the refusal above, so a restricted caller gets the same 403 whether or not
    // the scope has memory.
    auto snapshot = co_await services->hooks->scope_snapshot(ctx.params["scope"]);
    if (!snapshot) co_return server::error_body(server::http::status::not_found, "no memory for this scope");
    co_return server::json_response(server::http::status::ok, *snapshot);
}

}  // namespace brenlow::admin
