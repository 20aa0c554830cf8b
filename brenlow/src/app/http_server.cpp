// Serving the API: the server state, the router, the stale-session sweeper
// and the listener (TLS when configured, else plain HTTP).
#include "brenlow/app/http_server.hpp"
#include "brenlow/app/api_router.hpp"
#include "brenlow/listener/settings.hpp"
#include "corvane/platform/descriptors.hpp"

namespace brenlow::app {

boost::asio::awaitable<corvane::Result<void>> serve(ServeRequest request, std::shared_ptr<listener::ListenerControl> control) {
    auto executor = co_await boost::asio::this_coro::executor;
    corvane::Kernel::start_session_sweeper(request.kernel, executor, request.config.kernel.session_ttl_secs,
                                           request.config.kernel.session_cleanup_interval_secs);
    const std::string bind = request.bind;
    AppState made = co_await make_app_state(std::move(request));
    made.listener = control;
    auto state = std::make_shared<const AppState>(std::move(made));
    auto router = build_router(state);
    listener::RequestHandler handler = [router](listener::HttpRequest req, listener::ConnectionInfo info) {
        return router->handle(std::move(req), info);
    };
    const auto& listener = listener::kServerListener.of(state->config);
    control->set_limits(listener::listener_limits(listener.max_connections, listener.write_stall_secs,
                                        listener.body_budget_bytes, corvane::platform::open_descriptor_limit()));
    auto served = co_await listener::serve_tls(std::move(handler), bind, control, listener.redirect_port);
    // Every request answered so far is in the access log before serving ends.
    if (state->access_log) state->access_log->flush();
    co_return served;
}

}  // namespace brenlow::app
