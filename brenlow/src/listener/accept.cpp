// Accepting connections and starting each one on a serial executor of its
// own (its context's, when one thread runs that context; a strand otherwise): TLS
// handshake and ALPN, or the HTTP/2 preface check on plain connections.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <array>
#include <chrono>

#include "brenlow/listener/descriptor_room.hpp"
#include "corvane/async/serial.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/util/json.hpp"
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

// What becomes of a connection just accepted.
enum class Admission {
    Serve,
    Refuse,   // its request is answered 503 with Retry-After, then it closes
    AtOnce,   // too many refusals are being answered already: refused at once
};

// Holds one place of the connection cap, or of the refusals being answered,
// and its place on its context, for the time the connection lives.
class ConnectionSlot {
public:
    ConnectionSlot(std::shared_ptr<ListenerControl> control, bool refused, std::shared_ptr<void> place)
        : control_(std::move(control)), refused_(refused), place_(std::move(place)) {}
    ~ConnectionSlot() {
        place_.reset();
        if (refused_)
            control_->refusal_ended();
        else
            control_->connection_closed();
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::shared_ptr<ListenerControl> control_;
    bool refused_;
    std::shared_ptr<void> place_;
};

// A connection is served while it is under the cap and the process has the
// descriptors for it; otherwise it is refused with an answer, as long as the
// refusals being answered allow one more.
asio::awaitable<Admission> admit(ListenerControl& control) {
    auto room = control.descriptor_room();
    bool fits = !room || room->room();
    if (!fits) fits = co_await room->make_room();
    if (fits && control.try_open_connection()) {
        if (room) room->taken();
        co_return Admission::Serve;
    }
    control.count_refused();
    if (!control.try_start_refusal()) co_return Admission::AtOnce;
    if (room) room->taken(1);
    co_return Admission::Refuse;
}

void set_up(Connection& conn, const std::shared_ptr<ListenerControl>& control, bool refused) {
    conn.control = control;
    conn.refused = refused;
    conn.limits = control->limits();
    if (refused) {
        // A refusal holds its descriptor only briefly.
        conn.limits.idle_timeout = std::min<std::chrono::milliseconds>(conn.limits.idle_timeout, kRefusalTimeLimit);
        conn.limits.settings_timeout =
            std::min<std::chrono::milliseconds>(conn.limits.settings_timeout, kRefusalTimeLimit);
        conn.limits.write_stall_timeout =
            std::min<std::chrono::milliseconds>(conn.limits.write_stall_timeout, kRefusalTimeLimit);
    }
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

asio::awaitable<void> run_plain(tcp::socket socket, tcp::endpoint peer, RequestHandler handler,
                                std::shared_ptr<ListenerControl> control, asio::any_io_executor work, bool refused,
                                std::shared_ptr<void> place) {
    ConnectionSlot slot(control, refused, std::move(place));
    auto conn = std::make_shared<Connection>(make_plain_stream(std::move(socket)));
    set_up(*conn, control, refused);
    StopRegistration registration(control, conn);
    conn->info.peer = peer;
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

asio::awaitable<void> run_tls(tcp::socket socket, tcp::endpoint peer, RequestHandler handler,
                              std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<ListenerControl> control,
                              asio::any_io_executor work, bool refused, std::shared_ptr<void> place) {
    ConnectionSlot slot(control, refused, std::move(place));
    auto conn = std::make_shared<Connection>(make_tls_stream(std::move(socket), *tls));
    set_up(*conn, control, refused);
    StopRegistration registration(control, conn);
    auto& lowest = conn->stream->lowest();
    conn->info.peer = peer;
    conn->info.tls = true;
    lowest.expires_after(refused ? kRefusalTimeLimit : kTlsHandshakeLimit);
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

// The answer of a plain connection refused when not even a descriptor is
// left to serve the refusal with: written at once, whatever was asked.
const std::string& busy_answer() {
    static const std::string answer = [] {
        const std::string body = corvane::Json{{"error", kBusyText}}.dump();
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: " +
               std::string(kBusyRetryAfter) + "\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    return answer;
}

// Reads what the client sent so far, without waiting, so that closing the
// connection does not reset it before it has read the answer.
void drop_what_arrived(tcp::socket& socket) {
    std::array<char, 4096> scrap{};
    beast::error_code ec;
    for (int i = 0; i < 16; ++i) {
        socket.read_some(asio::buffer(scrap), ec);
        if (ec) break;
    }
}

// A connection refused with nothing to spend on it: a plain one gets the
// busy answer at once, without waiting for its request (a TLS one cannot be
// answered without its handshake); then it is closed.
void refuse_at_once(tcp::socket& socket, bool tls) {
    beast::error_code ec;
    if (!tls) {
        socket.non_blocking(true, ec);
        drop_what_arrived(socket);
        socket.write_some(asio::buffer(busy_answer()), ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        drop_what_arrived(socket);
    }
    socket.close(ec);
}

// With no descriptor left the connections waiting to be accepted would wait
// until one comes free, for as long as that takes: instead the spare is let
// go and each of them is accepted (the acceptor does not block) and refused
// at once; then the spare is taken again.
void refuse_waiting(tcp::acceptor& acceptor, corvane::platform::SpareDescriptor& spare, ListenerControl& control,
                    bool tls) {
    if (!spare.release()) {
        spare.retake();
        return;
    }
    beast::error_code ec;
    for (;;) {
        tcp::socket refused = acceptor.accept(ec);
        if (ec) break;  // none waits any more, or the freed descriptor went elsewhere
        control.count_refused();
        refuse_at_once(refused, tls);
    }
    spare.retake();
}

struct Accepted {
    beast::error_code ec;
    tcp::socket socket;
    ListenerControl::ConnectionPlace place;
    tcp::endpoint peer;  // the client's address, as the accept gave it
};

// Takes the next connection onto the context that has the fewest connections
// when it arrives (the acceptor does not block: it is waited on, then asked).
asio::awaitable<Accepted> accept_placed(tcp::acceptor& acceptor, ListenerControl& control,
                                        const asio::any_io_executor& work) {
    // What else waits on this thread goes first: connections that keep coming
    // do not hold it (a stop, the other listeners).
    co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
    for (;;) {
        ListenerControl::ConnectionPlace place = control.place_connection(work);
        tcp::socket socket(corvane::async::serial_executor(place.executor));
        beast::error_code ec;
        tcp::endpoint peer;
        acceptor.accept(socket, peer, ec);
        if (!ec) control.connection_arrived(place);
        if (ec != asio::error::would_block && ec != asio::error::try_again)
            co_return Accepted{ec, std::move(socket), std::move(place), peer};
        place.share.reset();  // none came: the context is not taken while we wait
        auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kUseTuple);
        if (waited) co_return Accepted{waited, std::move(socket), {}, {}};
    }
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
    acceptor->non_blocking(true, ignored);
    for (;;) {
        // The connection's context: its HTTP/2 streams run there too.
        auto [ec, socket, place, peer] = co_await accept_placed(*acceptor, *control, work);
        if (!acceptor->is_open() || ec == asio::error::operation_aborted) break;
        if (ec) {
            if (!transient_accept_error(ec)) {
                outcome = corvane::Err{ec.message()};
                break;
            }
            if (corvane::platform::out_of_descriptors(ec.value()))
                refuse_waiting(*acceptor, spare, *control, tls != nullptr);
            // Out of descriptors and the like: give the system a moment.
            asio::steady_timer pause(acceptor_executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(kUseTuple);
            continue;
        }
        // Over the cap, or too few descriptors left: the connections already
        // open keep working, and this one hears why it is not served.
        const Admission admission = co_await admit(*control);
        if (admission == Admission::AtOnce) {
            refuse_at_once(socket, tls != nullptr);
            continue;
        }
        const bool refused = admission == Admission::Refuse;
        socket.set_option(tcp::no_delay(true), ignored);
        // Non-blocking from the start, for the reads and for the writes made
        // at once (ByteStream::write_now): one system call, not one each.
        socket.non_blocking(true, ignored);
        const asio::any_io_executor connection_executor = socket.get_executor();
        if (tls) {
            asio::co_spawn(connection_executor,
                           run_tls(std::move(socket), peer, handler, tls, control, place.executor, refused,
                                   std::move(place.share)),
                           asio::detached);
        } else {
            asio::co_spawn(connection_executor,
                           run_plain(std::move(socket), peer, handler, control, place.executor, refused,
                                     std::move(place.share)),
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
    asio::any_io_executor serial = acceptor->get_executor();
    auto loop = accept_loop(acceptor, std::move(handler), std::move(tls), std::move(control), role, work);
    co_return co_await asio::co_spawn(serial, std::move(loop), asio::use_awaitable);
}

}  // namespace brenlow::listener::detail
