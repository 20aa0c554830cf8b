#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "brenlow/http_server.hpp"
#include "brenlow/server_router.hpp"
#include "corvane/log.hpp"

namespace brenlow::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

using Request = HttpRequest;
using Response = http::response<http::string_body>;

asio::awaitable<void> session(RequestHandler handler, tcp::socket socket) {
    ConnectionInfo info;
    boost::system::error_code pec;
    info.peer = socket.remote_endpoint(pec);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kListenerBodyCap);
        stream.expires_after(kIdleTimeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
        if (ec == http::error::body_limit) {
            Response res{http::status::payload_too_large, 11};
            res.set(http::field::content_type, "application/json");
            res.body() = R"({"error":"request body too large"})";
            res.keep_alive(false);
            res.prepare_payload();
            co_await http::async_write(stream, res, kUseTuple);
            break;
        }
        if (ec) break;
        Request req = parser.release();
        const bool keep_alive = req.keep_alive();
        const unsigned version = req.version();
        const bool head = req.method() == http::verb::head;
        HttpResponse answer = co_await handler(std::move(req), info);
        // The limit set for reading the request does not cover the handler's own time.
        stream.expires_after(kIdleTimeout);
        http::response<http::empty_body> header{answer.status, version};
        for (const auto& field : answer.headers) header.set(field.name_string(), field.value());
        header.keep_alive(keep_alive);
        if (answer.stream) {
            header.chunked(true);
            http::response_serializer<http::empty_body> sr(header);
            auto [hec, hn] = co_await http::async_write_header(stream, sr, kUseTuple);
            if (hec) break;
            bool failed = false;
            for (;;) {
                auto [rec, piece] = co_await answer.stream->async_recv(kUseTuple);
                if (rec || !piece) break;
                if (piece->empty()) continue;
                // The time limit is per piece: a streamed body may last far longer than one limit.
                stream.expires_after(kIdleTimeout);
                auto [cec, cn] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)), kUseTuple);
                if (cec) {
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            stream.expires_after(kIdleTimeout);
            auto [lec, ln] = co_await asio::async_write(stream, http::make_chunk_last(), kUseTuple);
            if (lec) break;
        } else if (head) {
            if (!header.count(http::field::content_length)) header.content_length(answer.body.size());
            auto [wec, w] = co_await http::async_write(stream, header, kUseTuple);
            if (wec) break;
        } else {
            Response res{answer.status, version};
            res.base() = header.base();
            res.body() = std::move(answer.body);
            res.prepare_payload();
            auto [wec, w] = co_await http::async_write(stream, res, kUseTuple);
            if (wec) break;
        }
        if (!keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

void ServerControl::stop() {
    std::function<void()> closer;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        closer = closer_;
    }
    if (closer) closer();
}

void ServerControl::attach(std::function<void()> closer) {
    bool stopped;
    {
        std::lock_guard lock(mu_);
        closer_ = closer;
        stopped = stopped_;
    }
    if (stopped) closer();
}

corvane::Result<tcp::endpoint> parse_bind_address(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return corvane::Err{"invalid bind address '" + text + "'"};
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos) return corvane::Err{"invalid bind address '" + text + "': no port"};
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
        return corvane::Err{"invalid bind address '" + text + "': bad port"};
    if (host == "localhost") host = "127.0.0.1";
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return corvane::Err{"invalid bind address '" + text + "': " + ec.message()};
    return tcp::endpoint(addr, static_cast<unsigned short>(std::stoul(port)));
}

asio::awaitable<corvane::Result<void>> serve(ServeRequest request, std::shared_ptr<ServerControl> control) {
    auto endpoint = parse_bind_address(request.bind);
    if (!endpoint) {
        corvane::log::error("brenlow", "Failed to bind to " + request.bind + ": " + endpoint.error());
        co_return corvane::Err{"Failed to bind to " + request.bind + ": " + endpoint.error()};
    }
    auto executor = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    boost::system::error_code ec;
    acceptor->open(endpoint->protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(*endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        corvane::log::error("brenlow", "Failed to bind to " + request.bind + ": " + ec.message());
        co_return corvane::Err{"Failed to bind to " + request.bind + ": " + ec.message()};
    }
    corvane::log::info("brenlow", "listening on " + request.bind);
    control->attach([acceptor, executor] {
        asio::post(executor, [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    });
    corvane::Kernel::start_session_sweeper(request.kernel, executor, request.config.kernel.session_ttl_secs,
                                           request.config.kernel.session_cleanup_interval_secs);
    auto state = std::make_shared<const AppState>(co_await make_app_state(std::move(request)));
    auto router = build_router();
    RequestHandler handler = [state, router](HttpRequest req, ConnectionInfo info) {
        return router->handle(state, std::move(req), info);
    };
    for (;;) {
        auto [aec, socket] = co_await acceptor->async_accept(kUseTuple);
        if (aec == asio::error::operation_aborted || !acceptor->is_open()) break;
        if (aec) continue;
        asio::co_spawn(executor, session(handler, std::move(socket)), asio::detached);
    }
    if (state->access_log) state->access_log->flush();
    co_return corvane::Result<void>{};
}

}  // namespace brenlow::server
