// Session close by DELETE (admin, with the template test) and by POST
// (public, without one).
#include "brenlow/admin/admin_api.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "brenlow/sessions/agents.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::sessions {

using listener::HttpResponse;
using listener::http::status;

namespace {

// The signed web user the request speaks for: the `x-user-token` header, else
// the body's `user_token`. Nothing without a web-user secret or a valid token.
std::optional<std::string> proven_web_user(const server::RequestContext& ctx) {
    const auto& secret = ctx.state->web_user_secret;
    if (!secret) return std::nullopt;
    if (auto id = server::resolve_web_user_id(secret, ctx.request.base())) return id;
    const auto body = corvane::Json::parse(ctx.request.body(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("user_token");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return identity::verify_user_token(*secret, it->get<std::string>());
}

// Whether the caller may close a session owned by `owner` (a canonical user id).
boost::asio::awaitable<bool> may_close(const server::RequestContext& ctx, const corvane::Session& session) {
    if (auto principal = identity::resolve_principal(*ctx.state, ctx.request))
        if (admin::permits_template(*principal, session.template_name)) co_return true;
    auto web_id = proven_web_user(ctx);
    if (!web_id) co_return false;
    const auto caller =
        co_await identity::resolve_user_async(*ctx.state->kernel, corvane::Origin::Web, std::move(web_id));
    co_return caller == session.user_id;
}

}  // namespace

boost::asio::awaitable<HttpResponse> close_session(const server::AppState& state, const std::string& session_id) {
    const bool closed = co_await state.kernel->close_session(session_id);
    if (!closed) co_return admin::error_body(status::not_found, "session not found");
    corvane::log::info(kLogTarget, "session closed by client", {{"session_id", session_id}});
    co_return admin::ok_body();
}

boost::asio::awaitable<HttpResponse> delete_session(server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // A session that does not exist has no template to test.
    if (auto session = ctx.state->kernel->session_by_id(session_id)) {
        if (!admin::permits_template(ctx.principal_or_anonymous(), session->template_name))
            co_return admin::error_body(status::forbidden, "access denied for this template");
    }
    co_return co_await close_session(*ctx.state, session_id);
}

boost::asio::awaitable<HttpResponse> close_session_by_post(server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // Sessions of signed users are theirs to close; anonymous ones close by id.
    if (auto session = ctx.state->kernel->session_by_id(session_id);
        session && session->user_id && ctx.state->web_user_secret) {
        if (!co_await may_close(ctx, *session)) {
            corvane::log::warn(kLogTarget, "session close refused: not the session's user",
                               {{"session_id", session_id}});
            co_return admin::error_body(status::forbidden, "session belongs to another user");
        }
    }
    co_return co_await close_session(*ctx.state, session_id);
}

}  // namespace brenlow::sessions
