// Session close by DELETE (admin, with the template test) and by POST
// (public, without one).
#include "brenlow/admin/admin_api.hpp"
#include "brenlow/sessions/agents.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::server_agents {

using server::HttpResponse;
using server::http::status;

boost::asio::awaitable<HttpResponse> close_session(const server::AppState& state, const std::string& session_id) {
    const bool closed = co_await state.kernel->close_session(session_id);
    if (!closed) co_return server::error_body(status::not_found, "session not found");
    corvane::log::info(kLogTarget, "session closed by client", {{"session_id", session_id}});
    co_return server::ok_body();
}

boost::asio::awaitable<HttpResponse> delete_session(server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // A session that does not exist has no template to test.
    if (auto session = ctx.state->kernel->session_by_id(session_id)) {
        if (!server::permits_template(ctx.principal_or_anonymous(), session->template_name))
            co_return server::error_body(status::forbidden, "access denied for this template");
    }
    co_return co_await close_session(*ctx.state, session_id);
}

boost::asio::awaitable<HttpResponse> close_session_by_post(server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    co_return co_await close_session(*ctx.state, session_id);
}

}  // namespace brenlow::server_agents
