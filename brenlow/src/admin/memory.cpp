#include "brenlow/admin/memory.hpp"

#include "brenlow/admin/admin_api.hpp"
#include "brenlow/admin/users.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::admin {

boost::asio::awaitable<listener::HttpResponse> get_memory(server::RequestContext& ctx) {
    // Memory is per user, not per template: administrators only.
    if (auto refused = admin::refuse_operator(ctx)) co_return *refused;
    auto snapshot = co_await ctx.state->kernel->scope_snapshot(ctx.params["scope"]);
    if (!snapshot) co_return admin::error_body(listener::http::status::not_found, "no memory for this scope");
    co_return admin::record_body(listener::http::status::ok, *snapshot);
}

}  // namespace brenlow::admin
