#include "brenlow/identity/auth.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/server/request_helpers.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/log/log.hpp"
#include "identity/trim_space_tab.hpp"
#include "brenlow/identity/login.hpp"

namespace brenlow::identity {
namespace {

// Who the caller is: its name, "admin" or "operator", and the templates of an operator.
struct MeBody {
    std::string name;
    std::string role;
    std::optional<std::vector<std::string>> templates;
};

}  // namespace
}  // namespace brenlow::identity

namespace corvane::config {

template <>
struct Describe<brenlow::identity::MeBody> {
    using T = brenlow::identity::MeBody;
    static constexpr std::string_view name = "MeBody";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name), CORVANE_FIELD(role), CORVANE_FIELD(templates)};
};

}  // namespace corvane::config

namespace brenlow::identity {

using listener::HttpResponse;
using server::Principal;

namespace {

HttpResponse unauthorized() {
    HttpResponse res = server::json_error(listener::http::status::unauthorized, "missing or invalid admin token",
                                          "authentication_error");
    res.headers.set(listener::http::field::www_authenticate, "Bearer");
    return res;
}

}  // namespace

std::optional<std::string> bearer_token(std::string_view header) {
    if (!server::is_visible_ascii(header)) return std::nullopt;
    constexpr std::string_view kScheme = "Bearer ";
    if (header.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    return std::string(trim_space_tab(header.substr(kScheme.size())));
}

std::optional<Principal> resolve_principal(const identity::Access& state, const listener::HttpRequest& request) {
    return resolve_principal(state, request.base());
}

std::optional<Principal> resolve_principal(const identity::Access& state, const server::Headers& request) {
    if (state.admin_tokens) {
        auto it = request.find(listener::http::field::authorization);
        if (it != request.end()) {
            if (auto token = bearer_token(std::string_view(it->value().data(), it->value().size()))) {
                if (const AdminToken* match = match_admin_token(*state.admin_tokens, *token))
                    return Principal{match->name, match->templates};
            }
        }
    }
    if (auto token = server::session_cookie_token(request, identity::kSessionCookie)) {
        if (auto username = identity::lookup_login_session(*state.login_sessions, *token)) {
            for (const auto& user : state.users)
                if (user.name == *username) return Principal{user.name, user.templates};
        }
    }
    return std::nullopt;
}

bool is_loopback_client(const listener::ClientAddress& client) { return client.loopback; }

bool open_mode(const identity::Access& state) { return !state.admin_tokens && state.users.empty(); }

bool caller_is_admin(const identity::Access& state, const listener::ClientAddress& client, const server::Headers& headers) {
    if (open_mode(state)) return is_loopback_client(client);
    auto principal = resolve_principal(state, headers);
    return principal && !principal->templates;
}

boost::asio::awaitable<HttpResponse> require_admin(std::shared_ptr<const identity::Access> access, server::RequestContext& ctx,
                                                  const server::RouteHandler& next) {
    std::optional<Principal> principal;
    if (open_mode(*access)) {
        // Without credentials configured the operator API is only for this machine.
        if (is_loopback_client(ctx.client)) principal = Principal{"anonymous", std::nullopt};
    } else {
        principal = resolve_principal(*access, ctx.request);
    }
    if (!principal) {
        const std::string ip = ctx.client.known ? ctx.client.address.to_string() : "unknown";
        corvane::log::warn("brenlow::server", "rejected unauthorized admin API request", {{"ip", ip}});
        co_return unauthorized();
    }
    ctx.principal = std::move(principal);
    co_return co_await next(ctx);
}

boost::asio::awaitable<HttpResponse> require_admin_or_loopback(std::shared_ptr<const identity::Access> access,
                                                               server::RequestContext& ctx,
                                                               const server::RouteHandler& next) {
    if (is_loopback_client(ctx.client)) co_return co_await next(ctx);
    std::optional<Principal> principal;
    if (!open_mode(*access)) principal = resolve_principal(*access, ctx.request);
    // No credential: refused as the admin routes refuse it (401, logged).
    if (!principal) co_return co_await require_admin(std::move(access), ctx, next);
    if (principal->templates)
        co_return server::json_error(listener::http::status::forbidden, "administrators only", "authentication_error");
    ctx.principal = std::move(principal);
    co_return co_await next(ctx);
}

boost::asio::awaitable<HttpResponse> me(server::RequestContext& ctx) {
    Principal p = ctx.principal_or_anonymous();
    MeBody body{p.name, p.templates ? "operator" : "admin", p.templates};
    co_return server::json_response(listener::http::status::ok, body);
}

}  // namespace brenlow::identity
