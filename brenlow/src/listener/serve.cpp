// Plain HTTP: set the listener up as the log messages describe, then serve.
#include "corvane/log/log.hpp"
#include "detail.hpp"

namespace brenlow::listener {

namespace log = corvane::log;

// Returns an error for a bad bind text or a failed bind, and otherwise run_listener's result once
// serving ends. Each failure is logged here as well as returned, so a caller that drops the result
// loses no message.
boost::asio::awaitable<corvane::Result<void>> serve_http(RequestHandler handler, std::string bind,
                                                         std::shared_ptr<ListenerControl> control) {
    auto endpoint = parse_bind_text(bind);
    if (!endpoint) {
        log::error(kListenerLogTarget, "Invalid bind address " + bind + ": " + endpoint.error());
        co_return corvane::Err{"invalid bind address " + bind + ": " + endpoint.error()};
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // The listener gets the executor that the control object supplies for accepting, derived from
    // the one this coroutine runs on.
    auto listener = detail::open_listener(*endpoint, control->accepting_executor(executor));
    if (!listener) {
        const std::string message = detail::describe(listener.error(), bind);
        log::error(kListenerLogTarget, message);
        co_return corvane::Err{message};
    }
    log::info(kListenerLogTarget, "Corvane HTTP API listening on http://" + bind);
    // The listener is a local of this coroutine and stays alive until run_listener completes.
    auto served = co_await detail::run_listener(*listener, std::move(handler), nullptr, control, ListenerRole::Api);
    if (!served) {
        log::error(kListenerLogTarget, "Server error: " + served.error());
        co_return corvane::Err{"server error: " + served.error()};
    }
    co_return served;
}

}  // namespace brenlow::listener
