#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "brenlow/http_server.hpp"
#include "corvane/log.hpp"

namespace brenlow::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response json_response(const Request& req, http::status status, const corvane::Json& body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = body.dump();
    res.prepare_payload();
    return res;
}

asio::awaitable<Response> route(const ServeRequest& state, const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    if (path == "/health") {
        if (!get) {
            Response res = json_response(req, http::status::method_not_allowed, {{"error", "method not allowed"}});
            res.set(http::field::allow, "GET, HEAD");
            co_return res;
        }
        corvane::Json body = co_await health(state);
        co_return json_response(req, http::status::ok, body);
    }
    co_return json_response(req, http::status::not_found, {{"error", "not found"}});
}

asio::awaitable<void> session(std::shared_ptr<const ServeRequest> state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        stream.expires_after(kIdleTimeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
        if (ec == http::error::body_limit) {
            Request head;
            head.version(11);
            Response res = json_response(head, http::status::payload_too_large, {{"error", "request body too large"}});
            res.keep_alive(false);
            co_await http::async_write(stream, res, kUseTuple);
            break;
        }
        if (ec) break;
        Request req = parser.release();
        Response res = co_await route(*state, req);
        const bool head = req.method() == http::verb::head;
        if (head) {
            // The headers of the GET answer, Content-Length included, without its body.
            http::response<http::empty_body> empty;
            empty.result(res.result());
            empty.version(res.version());
            for (const auto& field : res.base()) empty.set(field.name_string(), field.value());
            auto [wec, w] = co_await http::async_write(stream, empty, kUseTuple);
            if (wec) break;
        } else {
            auto [wec, w] = co_await http::async_write(stream, res, kUseTuple);
            if (wec) break;
        }
        if (!res.keep_alive()) break;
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
    auto state = std::make_shared<const ServeRequest>(std::move(request));
    for (;;) {
        auto [aec, socket] = co_await acceptor->async_accept(kUseTuple);
        if (aec == asio::error::operation_aborted || !acceptor->is_open()) break;
        if (aec) continue;
        asio::co_spawn(executor, session(state, std::move(socket)), asio::detached);
    }
    co_return corvane::Result<void>{};
}

}  // namespace brenlow::server
