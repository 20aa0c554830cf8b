#pragma once
// Pieces shared by the listener's source files.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "brenlow/listener/http_listener.hpp"
#include "byte_stream.hpp"

namespace brenlow::listener::detail {

inline constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// The answer to a request that comes while the server stops.
inline constexpr std::string_view kShuttingDownText = "server shutting down";
// The answer (503) to a request the server has no room for now: over the
// connection cap, short of descriptors, over the body budget; and the
// seconds after which to try again (Retry-After).
inline constexpr std::string_view kBusyText = "server busy, try again later";
inline constexpr std::string_view kBusyRetryAfter = "1";
// How long a refused connection may take to send its request (and its TLS
// handshake), and to read the answer.
inline constexpr std::chrono::seconds kRefusalTimeLimit{5};

// One accepted connection. It lives on its own serial executor (that of its
// socket): everything that touches the stream runs there.
struct Connection {
    explicit Connection(std::unique_ptr<ByteStream> s) : stream(std::move(s)) {}

    std::unique_ptr<ByteStream> stream;
    // Bytes read but not consumed yet (the HTTP/2 preface check reads ahead).
    beast::flat_buffer buffer;
    ConnectionInfo info;
    // Taken only to be refused: each request on it is answered 503 (with
    // Retry-After), then it closes.
    bool refused = false;
    // The listener's limits, fixed when the connection starts, and the control
    // that keeps the server-wide counts.
    ListenerLimits limits;
    std::shared_ptr<ListenerControl> control;
    // Set by the protocol session: what else ends when the connection is cut.
    std::function<void()> on_abort;

    // Cuts the connection (listener stop); on the connection's strand.
    void abort() {
        beast::error_code ignored;
        stream->lowest().socket().close(ignored);
        if (on_abort) on_abort();
    }
};

// One response being made or written, counted in the control's responses in
// flight for as long as this lives.
class ResponseInFlight {
public:
    explicit ResponseInFlight(std::shared_ptr<ListenerControl> control) : control_(std::move(control)) {
        control_->response_started();
    }
    ~ResponseInFlight() {
        if (control_) control_->response_ended();
    }
    ResponseInFlight(ResponseInFlight&& other) noexcept : control_(std::move(other.control_)) {}
    ResponseInFlight(const ResponseInFlight&) = delete;
    ResponseInFlight& operator=(const ResponseInFlight&) = delete;
    ResponseInFlight& operator=(ResponseInFlight&&) = delete;

private:
    std::shared_ptr<ListenerControl> control_;
};

// The bytes of one request body, taken from the server-wide budget while
// the body arrives and until the handler has answered it (the body is in
// memory all that time), given back when it is dropped or answered.
class BodyHold {
public:
    explicit BodyHold(ListenerControl& control) : control_(control) {}
    ~BodyHold() { release(); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

    // Takes what a body of `size` bytes needs beyond what is held already;
    // false (and nothing taken) when the budget would be passed.
    bool grow_to(std::size_t size) {
        if (size <= held_) return true;
        if (!control_.reserve_body(size - held_)) return false;
        held_ = size;
        return true;
    }
    // Takes over `bytes` already reserved from the budget.
    void adopt(std::size_t bytes) { held_ += bytes; }
    void release() {
        control_.release_body(held_);
        held_ = 0;
    }

private:
    ListenerControl& control_;
    std::size_t held_ = 0;
};

// The client watch of an HTTP/1.1 connection, one for its whole life. While a
// handler that asked runs, a wait on the socket tells a client that closed
// its side (readable, nothing to read) from one that sent more: those bytes
// are read through the stream (a TLS goodbye shows there) and kept in
// conn.buffer for the next request. Everything but on_gone runs on the
// connection's strand.
class Http1Watch final : public ClientWatch, public std::enable_shared_from_this<Http1Watch> {
public:
    explicit Http1Watch(const std::shared_ptr<Connection>& conn);

    void on_gone(std::function<void()> callback) override;

    // Around each handler call.
    void begin();
    void end();
    // Whether the client was seen gone.
    bool gone() const { return gone_; }
    // Whether a read of the watch is still in flight; settle() waits for it.
    bool reading() const { return reading_; }
    asio::awaitable<void> settle();

private:
    void arm(const std::shared_ptr<Connection>& conn);
    void readable(const std::shared_ptr<Connection>& conn, const beast::error_code& ec);
    void read(const std::shared_ptr<Connection>& conn, const beast::error_code& ec, std::size_t n);
    void report_gone();

    std::weak_ptr<Connection> conn_;
    asio::any_io_executor executor_;
    std::uint64_t request_ = 0;  // counts handler calls
    bool active_ = false;        // a handler runs
    bool armed_ = false;         // this request's client is watched
    bool waiting_ = false;       // the socket wait is in flight
    bool reading_ = false;       // a read is in flight
    bool gone_ = false;
    std::function<void()> callback_;
    asio::cancellation_signal stop_wait_;
    asio::steady_timer read_done_;  // cancelled when a read ends
};

// The handler's answer; a handler that throws answers 500.
asio::awaitable<HttpResponse> call_handler(const RequestHandler& handler, HttpRequest request, ConnectionInfo info);

// HTTP/1.1 until the client or the handler ends the connection.
asio::awaitable<void> serve_http1(std::shared_ptr<Connection> conn, RequestHandler handler);

// HTTP/2 (the client preface may already be in conn->buffer). Each stream's
// handler runs as a coroutine of its own on `work`.
asio::awaitable<void> serve_http2(std::shared_ptr<Connection> conn, RequestHandler handler,
                                  asio::any_io_executor work);

// Why a listener could not be set up.
struct ListenError {
    enum class Stage { Create, Bind, Listen } stage;
    beast::error_code ec;
};

// "Failed to bind to {bind}: {reason}" and the like.
std::string describe(const ListenError& error, const std::string& bind);

// Opens, configures, binds and listens; the acceptor's executor is a strand.
corvane::Result<std::shared_ptr<tcp::acceptor>, ListenError> open_listener(const tcp::endpoint& endpoint,
                                                                           const asio::any_io_executor& executor);

// Accepts until stopped (success) or until accepting fails (the error text).
// Connections are TLS when `tls` is set, plain (HTTP/1.1 or h2c) otherwise;
// each gets a strand of `work`. Runs on the acceptor's strand.
asio::awaitable<corvane::Result<void>> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, RequestHandler handler,
                                                   std::shared_ptr<asio::ssl::context> tls,
                                                   std::shared_ptr<ListenerControl> control, ListenerRole role,
                                                   asio::any_io_executor work);

// Runs accept_loop on the acceptor's strand and waits for it.
asio::awaitable<corvane::Result<void>> run_listener(std::shared_ptr<tcp::acceptor> acceptor, RequestHandler handler,
                                                    std::shared_ptr<asio::ssl::context> tls,
                                                    std::shared_ptr<ListenerControl> control, ListenerRole role);

}  // namespace brenlow::listener::detail
