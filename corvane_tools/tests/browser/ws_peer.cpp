/*
 * Runs a scripted WebSocket server for one client on a thread of its own. The constructor binds
 * the port and queues a coroutine that accepts the client, does the handshake and hands the
 * connection to the script. An exception from any of these steps ends the coroutine and is kept as
 * text for failure(). That text and the recorded pongs are guarded by mutexes, since a test may
 * read them from another thread.
 */
#include "browser/ws_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace corvane::tools::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct WsPeerConnection::Impl {
    explicit Impl(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    mutable std::mutex mutex;
    std::vector<std::string> pongs;
};

WsPeerConnection::WsPeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // Beast calls this only while a read is under way, so pongs are recorded during read_text().
    // The raw pointer stays valid because the stream is part of the Impl.
    impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view payload) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(impl->mutex);
        impl->pongs.emplace_back(payload);
    });
}

// Defined here because the header only declares Impl, and unique_ptr needs the full type to delete
// it.
WsPeerConnection::~WsPeerConnection() = default;

asio::awaitable<void> WsPeerConnection::accept() { co_await impl_->ws.async_accept(asio::use_awaitable); }

asio::awaitable<std::string> WsPeerConnection::read_text() {
    beast::flat_buffer buffer;
    co_await impl_->ws.async_read(buffer, asio::use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
}

asio::awaitable<void> WsPeerConnection::send_text(std::string text) {
    // The message type is a lasting setting of the stream, so each send sets its own.
    impl_->ws.text(true);
    co_await impl_->ws.async_write(asio::buffer(text), asio::use_awaitable);
}

asio::awaitable<void> WsPeerConnection::send_binary(std::string bytes) {
    impl_->ws.binary(true);
    co_await impl_->ws.async_write(asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> WsPeerConnection::ping(std::string payload) {
    // A ping carries at most 125 bytes.
    co_await impl_->ws.async_ping(websocket::ping_data(payload.c_str()), asio::use_awaitable);
}

asio::awaitable<void> WsPeerConnection::close() {
    co_await impl_->ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

std::vector<std::string> WsPeerConnection::pongs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}

ScriptedWsPeer::ScriptedWsPeer(Script script) {
    // Port 0 lets the system pick a free one. The socket listens from here on, so a client can
    // connect before the thread runs.
    auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor->local_endpoint().port();
    asio::co_spawn(
        io_,
        [acceptor, script = std::move(script)]() -> asio::awaitable<void> {
            auto socket = co_await acceptor->async_accept(asio::use_awaitable);
            WsPeerConnection connection(std::make_unique<WsPeerConnection::Impl>(std::move(socket)));
            co_await connection.accept();
            co_await script(connection);
        },
        [this](std::exception_ptr failure) {
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                failure_ = e.what();
            }
        });
    // Started last: run() returns at once when no work is queued.
    thread_ = std::thread([this] { io_.run(); });
}

ScriptedWsPeer::~ScriptedWsPeer() {
    // Ends run() even when the script still waits for the client; without it join() could block
    // forever.
    io_.stop();
    thread_.join();
}

std::string ScriptedWsPeer::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/P"; }

std::string ScriptedWsPeer::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace corvane::tools::testkit
