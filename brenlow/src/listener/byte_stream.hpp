#pragma once
// A connection's bytes, plain TCP or TLS over TCP, behind one type: the
// HTTP/1.1 and HTTP/2 code is written (and compiled) once for both. Each
// read or write goes through one virtual call to the concrete stream.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <array>
#include <chrono>
#include <memory>

namespace brenlow::listener::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The first buffers of a buffer sequence (empty ones skipped), as a sequence
// of its own that a type-erased call can carry. Reading or writing "some"
// bytes may stop at any buffer, so the ones past the limit can wait.
template <class Buffer>
class BufferList {
public:
    using value_type = Buffer;
    using const_iterator = const Buffer*;

    template <class Sequence>
    explicit BufferList(const Sequence& sequence) {
        const auto end = asio::buffer_sequence_end(sequence);
        for (auto it = asio::buffer_sequence_begin(sequence); it != end && size_ < items_.size(); ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) items_[size_++] = buffer;
        }
    }
    const Buffer* begin() const { return items_.data(); }
    const Buffer* end() const { return items_.data() + size_; }

private:
    std::array<Buffer, 16> items_{};
    std::size_t size_ = 0;
};

class ByteStream {
public:
    using executor_type = asio::any_io_executor;
    using Handler = asio::any_completion_handler<void(beast::error_code, std::size_t)>;

    virtual ~ByteStream() = default;

    // The TCP stream underneath: its socket, and the time limit of the
    // operations in progress (expires_after / expires_never).
    virtual beast::tcp_stream& lowest() = 0;
    executor_type get_executor() { return lowest().get_executor(); }

    // Writes what the connection takes at once, without waiting and without
    // an asynchronous operation, where the stream can (a plain one); returns
    // the bytes written. 0 with no error: nothing could go right now, or the
    // stream does not write this way (TLS). Never while a write is pending.
    virtual std::size_t write_now(const BufferList<asio::const_buffer>& buffers, beast::error_code& ec) {
        (void)buffers;
        ec = {};
        return 0;
    }
    // Whether write_now() writes at all.
    virtual bool writes_now() const { return false; }

    // The server side of the TLS handshake; nothing to do on a plain stream.
    virtual asio::awaitable<beast::error_code> server_handshake() { co_return beast::error_code{}; }
    // True when TLS negotiated "h2" by ALPN.
    virtual bool negotiated_h2() { return false; }
    // Ends the connection: TLS says goodbye first (within a few seconds),
    // then the socket is shut down and closed.
    virtual asio::awaitable<void> shutdown() = 0;

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const BufferList<asio::mutable_buffer>& list) {
                executor_type ex = asio::get_associated_executor(handler, get_executor());
                read_some(list, std::move(ex), Handler(std::move(handler)));
            },
            token, BufferList<asio::mutable_buffer>(buffers));
    }

    // Each write that does not complete within the stall limit fails with a
    // time-out (the socket is closed): a client that stops reading cannot
    // keep a connection. Time between writes does not count.
    void set_write_stall_limit(std::chrono::steady_clock::duration limit) { write_stall_ = limit; }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const BufferList<asio::const_buffer>& list) {
                executor_type ex = asio::get_associated_executor(handler, get_executor());
                if (write_stall_.count() <= 0) {
                    write_some(list, std::move(ex), Handler(std::move(handler)));
                    return;
                }
                // Only the timers of operations not in progress change: a
                // pending read keeps its own limit.
                lowest().expires_after(write_stall_);
                auto done = [this, inner = std::move(handler)](beast::error_code ec, std::size_t n) mutable {
                    lowest().expires_never();
                    std::move(inner)(ec, n);
                };
                write_some(list, ex, Handler(asio::bind_executor(ex, std::move(done))));
            },
            token, BufferList<asio::const_buffer>(buffers));
    }

protected:
    // `handler` completes on `ex`, its own executor. (The stream ops are given
    // the handler bound to it: a type-erased handler's own executor type
    // cannot be used for posting with this version of Asio.)
    virtual void read_some(const BufferList<asio::mutable_buffer>& buffers, executor_type ex, Handler handler) = 0;
    virtual void write_some(const BufferList<asio::const_buffer>& buffers, executor_type ex, Handler handler) = 0;

private:
    std::chrono::steady_clock::duration write_stall_{};
};

std::unique_ptr<ByteStream> make_plain_stream(tcp::socket socket);
std::unique_ptr<ByteStream> make_tls_stream(tcp::socket socket, asio::ssl::context& context);

}  // namespace brenlow::listener::detail
