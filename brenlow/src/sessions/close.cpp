// Session close by DELETE (admin, with the template test) and by POST
// (public, without one).
#include "brenlow/server/admin_api.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "brenlow/sessions/agents.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"

namespace brenlow::sessions {

using listener::HttpResponse;
using listener::http::status;

namespace {

// The signed web user the request speaks for: the `x-user-token` header, else
// the body's `user_token`. Nothing without a web-user secret or a valid token.
std::optional<std::string> proven_web_user(const sessions::Services& services, const server::RequestContext& ctx) {
    const auto& secret = services.web_user_secret;
    if (!secret) return std::nullopt;
    if (auto id = identity::resolve_web_user_id(secret, ctx.request.base())) return id;
    const auto read = corvane::read_json(ctx.request.body());
    if (!read || !read->is_object()) return std::nullopt;
    const corvane::Json& body = *read;
    auto it = body.find("user_token");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return identity::verify_user_token(*secret, it->get<std::string>());
}

// Whether the caller may close a session owned by `owner` (a canonical user id).
boost::asio::awaitable<bool> may_close(const sessions::Services& services, const server::RequestContext& ctx, const corvane::Session& session) {
    if (auto principal = identity::resolve_principal(services, ctx.request))
        if (server::permits_template(*principal, session.template_name)) co_return true;
    auto web_id = proven_web_user(services, ctx);
    if (!web_id) co_return false;
    const auto caller =
        co_await identity::resolve_user_async(*services.kernel, corvane::Origin::Web, std::move(web_id));
    co_return caller == session.user_id;
}

}  // namespace

boost::asio::awaitable<HttpResponse> close_session(const sessions::Services& state, const std::string& session_id) {
    const bool closed = co_await state.kernel->close_session(session_id);
    if (!closed) co_return server::error_body(status::not_found, "session not found");
    corvane::log::info(kLogTarget, "session closed by client", {{"session_id", session_id}});
    co_return server::ok_body();
}

boost::asio::awaitable<HttpResponse> delete_session(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // A session that does not exist has no template to test.
    if (auto session = services->kernel->session_by_id(session_id)) {
        if (!server::permits_template(ctx.principal_or_anonymous(), session->template_name))
            co_return server::error_body(status::forbidden, "access denied for this template");
    }
    co_return co_await close_session(*services, session_id);
}

boost::asio::awaitable<HttpResponse> close_session_by_post(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // Sessions of signed users are theirs to close; anonymous ones close by id.
    if (auto session = services->kernel->session_by_id(session_id);
        session && session->user_id && services->web_user_secret) {
        if (!co_await may_close(*services, ctx, *session)) {
            corvane::log::warn(kLogTarget, "session close refused: not the session's user",
                               {{"session_id", session_id}});
            co_return server::error_body(status::forbidden, "session belongs to another user");
        }
    }
    co_return co_await close_session(*services, session_id);
}

}  // namespace brenlow::sessions
