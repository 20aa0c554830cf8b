/*
 * Builds the AppState the server runs on out of a ServeRequest. Handles and settings are taken
 * over first, then the secret for web users is chosen on the blocking pool, and the config is
 * moved last because the steps before it still read it. The request needs a kernel, since its
 * message store is asked for at once.
 */
#include "brenlow/app/app_state.hpp"

#include "brenlow/server/blocking.hpp"
#include "brenlow/app/http_server.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/proxy/settings.hpp"
#include "brenlow/routes/settings.hpp"
#include "corvane/script_engine/script_pool.hpp"

namespace brenlow::app {

boost::asio::awaitable<AppState> make_app_state(ServeRequest request) {
    AppState state;
    state.kernel = request.kernel;
    state.message_store = request.kernel->message_store();
    state.event_db = request.event_db;
    state.admin_tokens = std::move(request.admin_tokens);
    state.users = std::move(request.users);
    const auto& proxy = proxy::kServerProxy.of(request.config);
    state.proxy_allow_hosts = proxy.allow_hosts;
    state.proxy_max_body_bytes = proxy.max_body_bytes;
    state.access_log = std::move(request.access_log);
    state.config_source = request.config_source;
    state.routes = request.routes ? request.routes : routes::new_custom_route_table();
    if (request.site) state.site = request.site;
    if (request.bench) state.bench = request.bench;
    state.workflows = request.workflows;
    const auto handler_threads = routes::kServerRoutes.of(request.config).handler_threads;
    // Capped at 1024 before the cast: 5000 gives 1024, 16 stays 16.
    state.route_pool = std::make_shared<corvane::script_engine::ScriptPool>(
        static_cast<std::size_t>(std::min<std::uint64_t>(handler_threads, 1024)));
    auto auth = identity::kServerAuth.of(request.config);
    // Holds its own copy of auth, so the blocking work does not reach into request.
    auto select = [auth] { return identity::select_secret(auth); };
    state.web_user_secret = co_await server::run_blocking(std::move(select));
    state.config = std::move(request.config);
    co_return state;
}

}  // namespace brenlow::app
