#include "brenlow/routes/dispatch.hpp"

#include <algorithm>
#include <chrono>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/routes/handler_run.hpp"
#include "brenlow/routes/loading.hpp"
#include "brenlow/routes/request_object.hpp"
#include "brenlow/routes/static_answer.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/route/handler.hpp"
#include "corvane/route/loaded_route.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/routes/custom_routes.hpp"

namespace brenlow::routes {

namespace http = listener::http;
namespace log = corvane::log;
namespace route = corvane::route;
using corvane::config::RouteAuth;
using identity::AdminToken;
using server::Principal;

namespace {

// Waits longer than this are cut to it (a year), so the deadline stays representable.
constexpr std::uint64_t kLongestWaitMs = 365ull * 24 * 3600 * 1000;

struct Selection {
    std::shared_ptr<const LoadedRoute> route;
    std::optional<std::string> agent;
    route::ParamMap params;
};

boost::asio::awaitable<std::optional<Selection>> select_route(const CustomRouteTable& table, std::string_view method,
                                                              std::string_view path) {
    const auto pieces = route::path_pieces(path);
    std::optional<Selection> chosen;
    std::int64_t best = -1;
    auto routes = co_await table->read();
    for (const auto& entry : *routes) {
        const LoadedRoute& candidate = *entry.route;
        if (!route::method_matches(route::route_method(candidate), method)) continue;
        const std::int64_t score = route::specificity(candidate.pattern());
        if (score <= best) continue;
        auto params = route::match_pieces(candidate.pattern(), pieces);
        if (!params) continue;
        best = score;
        chosen = Selection{entry.route, entry.agent, std::move(*params)};
    }
    co_return chosen;
}

// The token of an `authorization: Bearer <token>` header; empty without one.
std::string presented_token(const server::Headers& headers) {
    auto header = server::first_header(headers, "authorization");
    if (!header) return {};
    return identity::bearer_token(*header).value_or(std::string{});
}

RoutedResponse unauthorized() {
    RoutedResponse out = text_answer(401, "unauthorized");
    out.response.headers.set(http::field::www_authenticate, "Bearer");
    return out;
}

RoutedResponse forbidden() { return text_answer(403, "forbidden"); }

std::optional<std::string> token_env_of(const LoadedRoute& route) {
    if (const auto* http = route.http()) return http->token_env;
    return std::nullopt;
}

}  // namespace

std::optional<RoutedResponse> check_route_auth(const routes::Services& state, const LoadedRoute& route,
                                               const std::optional<std::string>& agent, const server::Headers& headers,
                                               bool user_present) {
    switch (route.auth()) {
        case RouteAuth::Public:
            return std::nullopt;
        case RouteAuth::Bearer: {
            if (!state.admin_tokens) return unauthorized();
            const std::string token = presented_token(headers);
            const AdminToken* match = token.empty() ? nullptr : match_admin_token(*state.admin_tokens, token);
            if (!match) return unauthorized();
            // A token limited to templates opens only its templates' routes;
            // a global route belongs to none of them.
            if (match->templates && (!agent || !server::permits_template(Principal{match->name, match->templates}, *agent)))
                return forbidden();
            return std::nullopt;
        }
        case RouteAuth::TokenEnv: {
            const auto variable = token_env_of(route);
            if (!variable) return unauthorized();
            const auto expected = corvane::platform::get_env(*variable);  // read at each request
            if (!expected || expected->empty()) return unauthorized();
            if (!identity::secrets_equal(presented_token(headers), *expected)) return unauthorized();
            return std::nullopt;
        }
        case RouteAuth::User:
            if (!user_present) return unauthorized();
            return std::nullopt;
    }
    return unauthorized();
}

boost::asio::awaitable<RoutedResponse> dispatch_custom_route(std::shared_ptr<const routes::Services> state,
                                                             listener::HttpRequest& request) {
    const std::string method(request.method_string());
    const std::string target(request.target());
    auto selected = co_await select_route(state->routes, method, request_path(target));
    if (!selected) co_return text_answer(404, "not found");
    const LoadedRoute& chosen = *selected->route;

    std::optional<std::string> user;
    if (chosen.auth() == RouteAuth::User) {
        auto raw = identity::resolve_web_user_id(state->web_user_secret, request.base());
        if (raw && !raw->empty())
            user = co_await identity::resolve_user_async(state->user_registry, corvane::Origin::Web, std::move(raw));
    }
    if (auto refusal = check_route_auth(*state, chosen, selected->agent, request.base(), user.has_value()))
        co_return std::move(*refusal);

    std::string scope = name_or_global(selected->agent);
    if (const auto* files = chosen.static_files()) {
        auto answer = [route = selected->route, files, params = std::move(selected->params), method, scope] {
            return static_answer(*files, params, method, scope);
        };
        co_return co_await server::run_blocking(std::move(answer));
    }

    const route::HttpRoute& http_route = *chosen.http();
    if (request.body().size() > http_route.max_body_bytes) co_return text_answer(413, "body too large");

    RouteRequest parts{method, target, request.base(), std::move(request.body()), std::move(selected->params), user};
    auto job = [route = selected->route, parts = std::move(parts), agent = selected->agent, scope]() -> HandlerOutcome {
        const route::HttpRoute& handler = *route->http();
        corvane::script_engine::ScriptCallContext context;
        context.user_id = parts.user_id;
        context.template_ = agent;
        context.config = handler.document;
        auto request = build_request_object(parts, handler.document);
        if (!request) return HandlerFailed{std::move(request.error())};
        auto answered = route::call_handler(handler, std::move(*request), std::move(context));
        if (!answered) return HandlerFailed{std::move(answered.error())};
        return into_http_response(std::move(*answered), handler.name, scope);
    };
    auto& pool = state->route_pool ? *state->route_pool : corvane::script_engine::shared_script_pool();
    const auto limit = std::chrono::milliseconds(std::clamp<std::uint64_t>(http_route.timeout_ms, 1, kLongestWaitMs));
    auto outcome = co_await run_handler_job(pool, std::move(job), limit);
    if (!outcome) {
        log::warn(kLogTarget, "route handler timed out", {{"route", http_route.name}});
        co_return text_answer(503, "handler timed out");
    }
    if (auto* panicked = std::get_if<HandlerPanicked>(&*outcome)) {
        log::error(kLogTarget, "route handler panicked", {{"route", http_route.name}, {"error", panicked->error}});
        co_return text_answer(500, "");
    }
    if (auto* failed = std::get_if<HandlerFailed>(&*outcome)) {
        log::error(kLogTarget, "route handler failed", {{"route", http_route.name}, {"error", failed->error}});
        RoutedResponse out = text_answer(500, "");
        out.route_info = server::RouteInfo{http_route.name, scope};
        co_return out;
    }
    co_return std::move(std::get<RoutedResponse>(*outcome));
}

boost::asio::awaitable<listener::HttpResponse> custom_route_fallback(std::shared_ptr<const routes::Services> services, server::RequestContext& ctx) {
    RoutedResponse answer = co_await dispatch_custom_route(services, ctx.request);
    ctx.route_info = std::move(answer.route_info);
    co_return std::move(answer.response);
}

}  // namespace brenlow::routes
