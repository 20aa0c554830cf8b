// Session close by DELETE (admin API) and by POST (public): one rule for
// both. An administrator, or an operator of the session's template, closes
// it; a signed user closes its own; a session without a user closes only
// with its chat's end (its idle time) or by an administrator.
#include "brenlow/server/admin_api.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "brenlow/sessions/agents.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"

namespace brenlow::sessions {

using listener::HttpResponse;
using listener::http::status;

namespace {

// The web user the request speaks for: what the headers prove (with a
// web-user secret the `x-user-token`, without one `x-user-id`), else the
// body's `user_token`, which a beacon that carries no headers sends.
std::optional<std::string> proven_web_user(const sessions::Services& services, const server::RequestContext& ctx) {
    const auto& secret = services.web_user_secret;
    if (auto id = identity::resolve_web_user_id(secret, ctx.request.base())) return id;
    if (!secret) return std::nullopt;
    const auto read = corvane::read_json(ctx.request.body());
    if (!read || !read->is_object()) return std::nullopt;
    const corvane::Json& body = *read;
    auto it = body.find("user_token");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return identity::verify_user_token(*secret, it->get<std::string>());
}

// The admin credential of the request, found as the admin check finds it (in
// the open admin mode a client on this machine is the administrator).
std::optional<server::Principal> credential_of(const sessions::Services& services, const server::RequestContext& ctx) {
    if (ctx.principal) return ctx.principal;
    if (identity::open_mode(services)) {
        if (identity::is_loopback_client(ctx.client)) return server::Principal{"anonymous", std::nullopt};
        return std::nullopt;
    }
    return identity::resolve_principal(services, ctx.request);
}

// Nothing when the caller may close `session`; else the refusal.
boost::asio::awaitable<std::optional<HttpResponse>> close_refusal(const sessions::Services& services,
                                                                 const server::RequestContext& ctx,
                                                                 const corvane::Session& session) {
    const auto credential = credential_of(services, ctx);
    if (credential && server::permits_template(*credential, session.template_name)) co_return std::nullopt;
    if (session.user_id) {
        auto web_id = proven_web_user(services, ctx);
        std::optional<std::string> caller;
        if (web_id)
            caller = co_await identity::resolve_user_async(services.user_registry, corvane::Origin::Web, std::move(web_id));
        if (caller == session.user_id) co_return std::nullopt;
        corvane::log::warn(kLogTarget, "session close refused: not the session's user",
                           {{"session_id", session.session_id}});
        co_return server::error_body(status::forbidden, "session belongs to another user");
    }
    if (credential) co_return server::error_body(status::forbidden, "access denied for this template");
    corvane::log::warn(kLogTarget, "session close refused: a session without a user",
                       {{"session_id", session.session_id}});
    co_return server::error_body(status::forbidden, "a session without a user is closed by an administrator");
}

// The session as the message store keeps it, when the server no longer
// holds it (a stored one is closed under the same rule as a live one).
boost::asio::awaitable<std::optional<corvane::Session>> stored_session(const sessions::Services& services,
                                                                      const std::string& session_id) {
    auto store = services.message_store;
    if (!store) co_return std::nullopt;
    const std::string scope = corvane::session_scope(session_id);
    const std::size_t limit = corvane::resume_row_limit(corvane::kOwnerTokens);
    // A named lambda: g++ 12 mishandles a temporary one in a co_await's arguments.
    auto read = [store, scope, limit] { return store->recent(scope, limit); };
    auto rows = co_await corvane::platform::run_blocking(std::move(read));
    if (!rows.ok()) co_return std::nullopt;
    auto stored = corvane::stored_conversation(rows.value());
    if (!stored) co_return std::nullopt;
    corvane::Session session;
    session.session_id = session_id;
    session.template_name = std::move(stored->template_name);
    session.user_id = std::move(stored->user_id);
    co_return session;
}

boost::asio::awaitable<HttpResponse> close_checked(const sessions::Services& services, server::RequestContext& ctx) {
    const std::string session_id = ctx.params["session_id"];
    // A session that does not exist has nobody to ask.
    auto session = services.session_table->get(session_id);
    if (!session) session = co_await stored_session(services, session_id);
    if (session)
        if (auto refusal = co_await close_refusal(services, ctx, *session)) co_return std::move(*refusal);
    co_return co_await close_session(services, session_id);
}

}  // namespace

boost::asio::awaitable<HttpResponse> close_session(const sessions::Services& state, const std::string& session_id) {
    const bool closed = co_await state.conversations->close_session(session_id);
    if (!closed) co_return server::error_body(status::not_found, "session not found");
    corvane::log::info(kLogTarget, "session closed by client", {{"session_id", session_id}});
    co_return server::ok_body();
}

boost::asio::awaitable<HttpResponse> delete_session(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    co_return co_await close_checked(*services, ctx);
}

boost::asio::awaitable<HttpResponse> close_session_by_post(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    co_return co_await close_checked(*services, ctx);
}

}  // namespace brenlow::sessions
