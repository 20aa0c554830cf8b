// Serving over TLS when a certificate and a key are configured.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "corvane/async/mpsc.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/blocking_pool.hpp"
#include "corvane/platform/env.hpp"
#include "detail.hpp"

namespace brenlow::listener {

namespace log = corvane::log;
namespace asio = boost::asio;

namespace {

using TlsLoad = corvane::Result<std::shared_ptr<asio::ssl::context>>;

// Reading and parsing the files happens on the blocking pool.
asio::awaitable<TlsLoad> load_off_thread(std::string cert, std::string key) {
    // The channel carries the one result from the pool thread back to this coroutine, which
    // suspends in recv instead of blocking its thread.
    auto [tx, rx] = corvane::async::make_unbounded<TlsLoad>();
    // The task owns the paths and the only sender. If it is destroyed without sending, recv yields
    // nothing and the error below is returned.
    asio::post(corvane::platform::blocking_pool(), [cert = std::move(cert), key = std::move(key), tx = std::move(tx)] {
        tx.send(load_tls_context(cert, key));
    });
    auto loaded = co_await rx.recv();
    if (!loaded) co_return corvane::Err{std::string("loading the TLS files did not finish")};
    co_return std::move(*loaded);
}

}  // namespace

// Chooses between TLS and plain HTTP. Both environment variables must be set for TLS; with either
// one missing, everything is handed to serve_http, which does its own parsing and logging of the
// bind text.
asio::awaitable<corvane::Result<void>> serve_tls(RequestHandler handler, std::string bind,
                                                 std::shared_ptr<ListenerControl> control,
                                                 unsigned short redirect_port) {
    auto cert = corvane::platform::get_env("CORVANE_TLS_CERT");
    auto key = corvane::platform::get_env("CORVANE_TLS_KEY");
    if (!cert || !key) co_return co_await serve_http(std::move(handler), std::move(bind), std::move(control));

    // Parsed before the files are loaded, so a bad address fails without any file work.
    auto endpoint = parse_bind_text(bind);
    if (!endpoint) {
        log::error(kListenerLogTarget, "Invalid bind address " + bind + ": " + endpoint.error());
        co_return corvane::Err{"invalid bind address " + bind + ": " + endpoint.error()};
    }
    auto tls = co_await load_off_thread(*cert, *key);
    if (!tls) {
        log::error(kListenerLogTarget, "Failed to load TLS cert/key: " + tls.error());
        log::error(kListenerLogTarget, "Falling back to HTTP.");
        co_return co_await serve_http(std::move(handler), std::move(bind), std::move(control));
    }

    auto executor = co_await asio::this_coro::executor;
    // Port 0 means no redirect listener. Otherwise it binds the same address as the API and runs
    // beside it. Its result is dropped by the detached spawn, which is why serve_http_redirect
    // logs its own failures.
    if (redirect_port != 0)
        asio::co_spawn(executor, serve_http_redirect(control, endpoint->address(), redirect_port), asio::detached);
    log::info(kListenerLogTarget, "Corvane HTTPS API listening on https://" + bind);
    auto listener = detail::open_listener(*endpoint, control->accepting_executor(executor));
    if (!listener) {
        const std::string message = detail::describe(listener.error(), bind);
        log::error(kListenerLogTarget, "HTTPS server error: " + message);
        co_return corvane::Err{"HTTPS server error: " + message};
    }
    // The context is passed as a shared pointer; the two plain listeners pass nullptr in its
    // place.
    auto served = co_await detail::run_listener(*listener, std::move(handler), *tls, control, ListenerRole::Api);
    if (!served) {
        log::error(kListenerLogTarget, "HTTPS server error: " + served.error());
        co_return corvane::Err{"HTTPS server error: " + served.error()};
    }
    co_return served;
}

}  // namespace brenlow::listener
