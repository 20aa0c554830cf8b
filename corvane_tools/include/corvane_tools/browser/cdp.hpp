#pragma once
// The DevTools protocol client: JSON requests and replies as WebSocket text
// messages on one connection, one request at a time. Events and replies to
// other requests are read and dropped.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/http/websocket_client.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::browser {

class CdpConnection {
public:
    // Connects to a DevTools WebSocket address; the error is the client's.
    // Every request on the connection waits at most `reply_wait` for its reply.
    static boost::asio::awaitable<Result<CdpConnection, std::string>> connect(std::string url,
                                                                              std::chrono::milliseconds reply_wait);

    explicit CdpConnection(http::WebSocketClient socket, std::chrono::milliseconds reply_wait)
        : socket_(std::move(socket)), reply_wait_(reply_wait) {}

    http::WebSocketClient& socket() { return socket_; }
    std::uint64_t next_id() const { return next_id_; }
    std::uint64_t take_id() { return next_id_++; }
    std::chrono::milliseconds reply_wait() const { return reply_wait_; }
    // A request went unanswered: the browser at the other end is not to be trusted any more.
    bool timed_out() const { return timed_out_; }
    void mark_timed_out() { timed_out_ = true; }
    void close() { socket_.close(); }

private:
    http::WebSocketClient socket_;
    std::uint64_t next_id_ = 1;
    std::chrono::milliseconds reply_wait_;
    bool timed_out_ = false;
};

// Sends one request and returns the reply's `result` (null when it has
// none), or the failure text.
boost::asio::awaitable<Result<Json, std::string>> cdp_call(CdpConnection& connection, std::string_view method,
                                                           Json params);

// Evaluates a JavaScript expression on a page (promises awaited) and returns
// its value as JSON (null for undefined), or the failure text.
boost::asio::awaitable<Result<Json, std::string>> evaluate(CdpConnection& connection, std::string_view expression);

// How long a wait is, in seconds as people write it ("60", "0.25").
std::string seconds_text(std::chrono::milliseconds wait);

}  // namespace corvane::tools::browser
