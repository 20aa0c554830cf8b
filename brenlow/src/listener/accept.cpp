// Accepting connections and starting each one on a serial executor of its
// own (its context's, when one thread runs that context; a strand otherwise): TLS
// handshake and ALPN, or the HTTP/2 preface check on plain connections.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "corvane/async/serial.hpp"
#include "corvane/platform/descriptors.hpp"
#include "detail.hpp"

namespace brenlow::listener::detail {

namespace {

constexpr auto kTlsHandshakeLimit = std::chrono::seconds(10);
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Registers the connection with the listener's control for the time it lives.
class StopRegistration {
public:
    StopRegistration(const std::shared_ptr<ListenerControl>& control, const std::shared_ptr<Connection>& conn)
        : control_(control) {
        std::weak_ptr<Connection> weak = conn;
        asio::any_io_executor executor = conn->stream->get_executor();
        key_ = control_->attach([weak, executor] {
            asio::post(executor, [weak] {
                if (auto c = weak.lock()) c->abort();
            });
        });
    }
    ~StopRegistration() { control_->release(key_); }
    StopRegistration(const StopRegistration&) = delete;
    StopRegistration& operator=(const StopRegistration&) = delete;

private:
    std::shared_ptr<ListenerControl> control_;
    std::uint64_t key_ = 0;
};

// Holds one place of the connection cap for the time the connection lives.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<ListenerControl> control) : control_(std::move(control)) {}
    ~ConnectionSlot() { control_->connection_closed(); }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::shared_ptr<ListenerControl> control_;
};

void set_up(Connection& conn, const std::shared_ptr<ListenerControl>& control) {
    conn.control = control;
    conn.limits = control->limits();
    conn.stream->set_write_stall_limit(conn.limits.write_stall_timeout);
}

// True when the client opens with the HTTP/2 preface. What was read stays in
// conn->buffer for the protocol that follows.
asio::awaitable<std::optional<bool>> sniff_http2(Connection& conn) {
    // A new plain connection shows which protocol it speaks within the idle limit.
    conn.stream->lowest().expires_after(conn.limits.idle_timeout);
    for (;;) {
        auto data = conn.buffer.cdata();
        std::string_view seen(static_cast<const char*>(data.data()), data.size());
        if (seen.size() >= kHttp2Preface.size()) co_return seen.substr(0, kHttp2Preface.size()) == kHttp2Preface;
        if (kHttp2Preface.substr(0, seen.size()) != seen) co_return false;
        auto [ec, n] = co_await conn.stream->async_read_some(conn.buffer.prepare(4096), kUseTuple);
        if (ec) co_return std::nullopt;
        conn.buffer.commit(n);
    }
}

asio::awaitable<void> run_plain(tcp::socket socket, RequestHandler handler, std::shared_ptr<ListenerControl> control,
                                asio::any_io_executor work) {
    ConnectionSlot slot(control);
    auto conn = std::make_shared<Connection>(make_plain_stream(std::move(socket)));
    set_up(*conn, control);
    StopRegistration registration(control, conn);
    beast::error_code ignored;
    conn->info.peer = conn->stream->lowest().socket().remote_endpoint(ignored);
    auto http2 = co_await sniff_http2(*conn);
    if (!http2) co_return;
    conn->stream->lowest().expires_never();
    if (*http2) {
        conn->info.http2 = true;
        co_await serve_http2(conn, std::move(handler), work);
    } else {
        co_await serve_http1(conn, std::move(handler));
    }
}

asio::awaitable<void> run_tls(tcp::socket socket, RequestHandler handler, std::shared_ptr<asio::ssl::context> tls,
                              std::shared_ptr<ListenerControl> control, asio::any_io_executor work) {
    ConnectionSlot slot(control);
    auto conn = std::make_shared<Connection>(make_tls_stream(std::move(socket), *tls));
    set_up(*conn, control);
    StopRegistration registration(control, conn);
    auto& lowest = conn->stream->lowest();
    beast::error_code ignored;
    conn->info.peer = lowest.socket().remote_endpoint(ignored);
    conn->info.tls = true;
    lowest.expires_after(kTlsHandshakeLimit);
    if (co_await conn->stream->server_handshake()) co_return;
    lowest.expires_never();
    if (conn->stream->negotiated_h2()) {
        conn->info.http2 = true;
        co_await serve_http2(conn, std::move(handler), work);
    } else {
        co_await serve_http1(conn, std::move(handler));
    }
}

bool transient_accept_error(const beast::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == beast::error_code(ENFILE, boost::system::system_category()) ||
           ec == beast::error_code(EPROTO, boost::system::system_category());
}

// With no descriptor left the connections waiting to be accepted would wait
// until one comes free, for as long as that takes: instead the spare is let
// go and each of them is accepted and closed at once (refused); then the
// spare is taken again.
void refuse_waiting(tcp::acceptor& acceptor, corvane::platform::SpareDescriptor& spare) {
    if (!spare.release()) {
        spare.retake();
        return;
    }
    beast::error_code ec;
    acceptor.non_blocking(true, ec);
    for (;;) {
        tcp::socket refused = acceptor.accept(ec);
        if (ec) break;  // none waits any more, or the freed descriptor went elsewhere
        refused.close(ec);
    }
    acceptor.non_blocking(false, ec);
    spare.retake();
}

}  // namespace

asio::awaitable<corvane::Result<void>> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, RequestHandler handler,
                                                   std::shared_ptr<asio::ssl::context> tls,
                                                   std::shared_ptr<ListenerControl> control, ListenerRole role,
                                                   asio::any_io_executor work) {
    beast::error_code ignored;
    control->set_local_endpoint(role, acceptor->local_endpoint(ignored));
    asio::any_io_executor acceptor_executor = acceptor->get_executor();
    std::weak_ptr<tcp::acceptor> weak = acceptor;
    const auto key = control->attach_listener([weak, acceptor_executor] {
        asio::post(acceptor_executor, [weak] {
            beast::error_code ec;
            if (auto a = weak.lock()) a->close(ec);
        });
    });
    corvane::Result<void> outcome;
    corvane::platform::SpareDescriptor spare;
    for (;;) {
        // The connection's context: its HTTP/2 streams run there too.
        asio::any_io_executor context = control->next_connection_context(work);
        asio::any_io_executor connection_executor = corvane::async::serial_executor(context);
        auto [ec, socket] = co_await acceptor->async_accept(connection_executor, kUseTuple);
        if (!acceptor->is_open() || ec == asio::error::operation_aborted) break;
        if (ec) {
            if (!transient_accept_error(ec)) {
                outcome = corvane::Err{ec.message()};
                break;
            }
            if (corvane::platform::out_of_descriptors(ec.value())) refuse_waiting(*acceptor, spare);
            // Out of descriptors and the like: give the system a moment.
            asio::steady_timer pause(acceptor_executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(kUseTuple);
            continue;
        }
        const auto mark = control->limits().descriptor_mark;
        if ((mark && static_cast<std::uint64_t>(socket.native_handle()) >= *mark) || !control->try_open_connection()) {
            // Over the cap, or too few descriptors left: the connections
            // already open keep working.
            socket.close(ignored);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls) {
            asio::co_spawn(connection_executor, run_tls(std::move(socket), handler, tls, control, context),
                           asio::detached);
        } else {
            asio::co_spawn(connection_executor, run_plain(std::move(socket), handler, control, context),
                           asio::detached);
        }
    }
    control->release(key);
    acceptor->close(ignored);
    co_return outcome;
}

}  // namespace brenlow::listener::detail

namespace brenlow::listener::detail {

asio::awaitable<corvane::Result<void>> run_listener(std::shared_ptr<tcp::acceptor> acceptor, RequestHandler handler,
                                                    std::shared_ptr<asio::ssl::context> tls,
                                                    std::shared_ptr<ListenerControl> control, ListenerRole role) {
    auto work = co_await asio::this_coro::executor;
    asio::any_io_executor strand = acceptor->get_executor();
    auto loop = accept_loop(acceptor, std::move(handler), std::move(tls), std::move(control), role, work);
    co_return co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

}  // namespace brenlow::listener::detail
