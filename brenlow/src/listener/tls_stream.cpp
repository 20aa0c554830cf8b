// A TLS connection (over TCP) as a ByteStream.
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>

#include "byte_stream.hpp"

namespace brenlow::listener::detail {

namespace {

// How long the TLS goodbye may take before the socket is closed anyway.
constexpr auto kShutdownLimit = std::chrono::seconds(5);

// Timeouts and closing act on the TCP layer reached through lowest(), while reads, writes and the
// handshake go through the TLS layer above it.
class TlsStream final : public ByteStream {
public:
    TlsStream(tcp::socket socket, asio::ssl::context& context) : stream_(std::move(socket), context) {}

    beast::tcp_stream& lowest() override { return beast::get_lowest_layer(stream_); }

    // as_tuple turns a failed handshake into a returned error code instead of an exception.
    asio::awaitable<beast::error_code> server_handshake() override {
        auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server,
                                                     asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }

    // Meaningful only after the handshake. Without an agreed protocol the length is 0, so testing
    // it first keeps the null pointer from being read. The name has no terminating zero.
    bool negotiated_h2() override {
        const unsigned char* protocol = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(stream_.native_handle(), &protocol, &length);
        return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
    }

    asio::awaitable<void> shutdown() override {
        // The timer is set first because the TLS shutdown waits for the peer's answer, and a
        // silent peer would otherwise hold the connection open.
        lowest().expires_after(kShutdownLimit);
        co_await stream_.async_shutdown(asio::as_tuple(asio::use_awaitable));
        beast::error_code ignored;
        // Errors are ignored because the peer may already have gone; the close below follows in
        // any case.
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

protected:
    // The handler is bound to the given executor, so its completion runs there and not on the
    // stream's default executor.
    void read_some(const BufferList<asio::mutable_buffer>& buffers, executor_type ex, Handler handler) override {
        stream_.async_read_some(buffers, asio::bind_executor(std::move(ex), std::move(handler)));
    }
    void write_some(const BufferList<asio::const_buffer>& buffers, executor_type ex, Handler handler) override {
        stream_.async_write_some(buffers, asio::bind_executor(std::move(ex), std::move(handler)));
    }

private:
    beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

std::unique_ptr<ByteStream> make_tls_stream(tcp::socket socket, asio::ssl::context& context) {
    return std::make_unique<TlsStream>(std::move(socket), context);
}

}  // namespace brenlow::listener::detail
