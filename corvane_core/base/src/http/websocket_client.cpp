#include "corvane/http/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include <string>

namespace corvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each awaited operation return its error code as the first element of a tuple, rather than
// throw it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What a read gives once the connection is closed: no message.
Result<std::optional<WebSocketMessage>, std::string> no_websocket_message() {
    return std::optional<WebSocketMessage>();
}

struct Address {
    std::string host;
    std::string port;
    std::string target;
};

Result<Address, std::string> parse_address(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Err{"invalid WebSocket address: " + std::string(url)};
    const auto& u = *parsed;
    if (u.scheme() != "ws") return Err{"not a ws:// address: " + std::string(url)};
    Address out;
    out.host = u.host_address();
    if (out.host.empty()) return Err{"no host in WebSocket address: " + std::string(url)};
    out.port = u.has_port() ? std::string(u.port()) : std::string("80");
    out.target = std::string(u.encoded_path());
    if (out.target.empty()) out.target = "/";
    if (u.has_query()) out.target += "?" + std::string(u.encoded_query());
    return out;
}

}  // namespace

struct WebSocketClient::Impl {
    explicit Impl(const asio::any_io_executor& executor) : ws(executor) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
// Defined here, where Impl is complete, as the unique_ptr needs for deleting it.
WebSocketClient::~WebSocketClient() = default;

asio::awaitable<Result<WebSocketClient, std::string>> WebSocketClient::connect(asio::any_io_executor executor,
                                                                             std::string_view url,
                                                                             WebSocketOptions options) {
    // Copies what it needs out of the address before the first suspension, so the caller's text
    // need only last until the coroutine starts running.
    auto address = parse_address(url);
    if (!address) co_return Err{address.error()};
    auto impl = std::make_unique<Impl>(executor);
    auto& lowest = beast::get_lowest_layer(impl->ws);
    lowest.expires_after(options.connect_timeout);
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(address->host, address->port, kTuple);
    if (resolve_error) co_return Err{"resolve " + address->host + ": " + resolve_error.message()};
    auto [connect_error, endpoint] = co_await lowest.async_connect(endpoints, kTuple);
    if (connect_error) co_return Err{"connect " + address->host + ":" + address->port + ": " + connect_error.message()};
    // The socket's own deadline must go once connected: left in place, it would cut the open
    // connection when the connect timeout ran out. The WebSocket layer's timeouts take over from
    // here.
    lowest.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.connect_timeout;
    // No idle limit: a read waits as long as the peer stays quiet.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    impl->ws.set_option(timeouts);
    // A longer message fails the read with an error instead of filling memory.
    impl->ws.read_message_max(options.max_message_bytes);
    // Each message goes out as a single frame, whatever its size.
    impl->ws.auto_fragment(false);
    const std::string host = address->host + ":" + address->port;
    auto [handshake_error] = co_await impl->ws.async_handshake(host, address->target, kTuple);
    if (handshake_error) co_return Err{"handshake: " + handshake_error.message()};
    impl->ws.text(true);
    co_return WebSocketClient(std::move(impl));
}

// The text is sent from the caller's memory, so it must stay alive until this completes. The
// stream allows one write at a time: await one send before starting the next.
asio::awaitable<Result<void, std::string>> WebSocketClient::send_text(std::string_view text) {
    if (!impl_->ws.is_open()) co_return Err{std::string("the connection is closed")};
    impl_->ws.text(true);
    auto [error, written] = co_await impl_->ws.async_write(asio::buffer(text.data(), text.size()), kTuple);
    (void)written;
    if (error) co_return Err{error.message()};
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<std::optional<WebSocketMessage>, std::string>> WebSocketClient::read() {
    // Asks the socket itself, since that is what close() shuts: a read after close() gives no
    // message, not an error.
    if (!beast::get_lowest_layer(impl_->ws).socket().is_open()) co_return no_websocket_message();
    impl_->buffer.clear();
    auto [error, size] = co_await impl_->ws.async_read(impl_->buffer, kTuple);
    (void)size;
    if (error == websocket::error::closed || error == asio::error::eof) co_return no_websocket_message();
    if (error) co_return Err{error.message()};
    WebSocketMessage message;
    message.text = impl_->ws.got_text();
    // Copied out, because the buffer is emptied and used again by the next read.
    message.data = beast::buffers_to_string(impl_->buffer.data());
    impl_->buffer.clear();
    co_return std::optional<WebSocketMessage>(std::move(message));
}

// Drops the TCP connection at once, without the WebSocket closing handshake; operations still
// waiting on it end with an error. Does nothing on a client that was moved from.
void WebSocketClient::close() {
    if (!impl_) return;
    beast::get_lowest_layer(impl_->ws).close();
}

bool WebSocketClient::is_open() const { return impl_ && impl_->ws.is_open(); }

}  // namespace corvane::http
