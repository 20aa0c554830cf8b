#pragma once
// What the listener hands to the router and gets back, the same for HTTP/1.1
// and HTTP/2, plain or TLS.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/listener/stream_outlet.hpp"
#include "corvane/async/mpsc.hpp"

namespace brenlow::listener {

namespace http = boost::beast::http;

// A request with its whole body read. Header names compare case-insensitively.
using HttpRequest = http::request<http::string_body>;

// Lets the handler of a request learn that its client went away before the
// answer was sent. The listener watches the connection only once a handler
// asks, so a request that never asks costs nothing.
class ClientWatch {
public:
    virtual ~ClientWatch() = default;
    // `callback` runs once, on the connection's executor, when the client is
    // seen gone while the request's handler runs (soon after this call when
    // it has gone already). A later call replaces the callback; a call after
    // the handler has answered does nothing.
    virtual void on_gone(std::function<void()> callback) = 0;
};

// The connection a request came on.
struct ConnectionInfo {
    boost::asio::ip::tcp::endpoint peer;
    bool tls = false;
    bool http2 = false;
    // The watch on the request's client; none where the listener cannot tell.
    std::shared_ptr<ClientWatch> client;
};

struct HttpResponse {
    http::status status = http::status::ok;
    http::fields headers;
    std::string body;
    // When set, the body is sent as it is produced: each received text is one
    // piece (chunked on HTTP/1.1, DATA frames on HTTP/2), the end of the
    // channel ends the body, and `body` is not sent. Used for event streams.
    std::shared_ptr<corvane::async::ChannelReceiver<std::string>> stream;
    // Beside `stream`, where its producer may write a piece past the channel
    // while the connection waits for one (HTTP/1.1 on a plain connection);
    // none: every piece goes through the channel.
    std::shared_ptr<StreamOutlet> outlet;
};

using RequestHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest, ConnectionInfo)>;

// The largest request body the listener reads at all; routes apply their own,
// smaller limits.
inline constexpr std::size_t kListenerBodyCap = 16 * 1024 * 1024;

}  // namespace brenlow::listener
