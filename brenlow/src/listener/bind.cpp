#include <boost/asio/ip/address.hpp>

#include "corvane/async/serial.hpp"
#include "corvane/platform/listen_socket.hpp"
#include "detail.hpp"

namespace brenlow::listener {

namespace {

constexpr std::string_view kSyntaxError = "invalid socket address syntax";

// How long a connection that has sent nothing yet waits to be taken.
constexpr std::chrono::seconds kFirstBytesWait{1};

std::optional<unsigned short> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

}  // namespace

corvane::Result<boost::asio::ip::tcp::endpoint> parse_bind_text(std::string_view text) {
    namespace ip = boost::asio::ip;
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return corvane::Err{std::string(kSyntaxError)};
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        boost::system::error_code ec;
        auto address = ip::make_address_v6(host, ec);
        auto port = parse_port(port_text);
        if (ec || !port) return corvane::Err{std::string(kSyntaxError)};
        return ip::tcp::endpoint(address, *port);
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return corvane::Err{std::string(kSyntaxError)};
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    // Four dotted decimal parts only; anything else (a host name) is refused.
    if (host.empty() || host.find_first_not_of("0123456789.") != std::string::npos)
        return corvane::Err{std::string(kSyntaxError)};
    boost::system::error_code ec;
    auto address = ip::make_address_v4(host, ec);
    auto port = parse_port(port_text);
    if (ec || !port) return corvane::Err{std::string(kSyntaxError)};
    return ip::tcp::endpoint(address, *port);
}

namespace detail {

std::string describe(const ListenError& error, const std::string& bind) {
    const std::string reason = error.ec.message();
    switch (error.stage) {
        case ListenError::Stage::Create: return "Failed to create socket: " + reason;
        case ListenError::Stage::Bind: return "Failed to bind to " + bind + ": " + reason;
        case ListenError::Stage::Listen: return "Failed to listen: " + reason;
    }
    return reason;
}

corvane::Result<std::shared_ptr<tcp::acceptor>, ListenError> open_listener(const tcp::endpoint& endpoint,
                                                                           const asio::any_io_executor& executor) {
    // The acceptor's handlers one at a time: on a context that one thread
    // runs (the first connection context) by its own executor, without a
    // strand's queue, lock and hand-off at every connection.
    auto acceptor = std::make_shared<tcp::acceptor>(corvane::async::serial_executor(executor));
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (ec) return corvane::Err{ListenError{ListenError::Stage::Create, ec}};
    // Accepted sockets inherit no-delay; failures of these options do not matter.
    beast::error_code ignored;
    acceptor->set_option(tcp::no_delay(true), ignored);
    acceptor->set_option(asio::socket_base::reuse_address(true), ignored);
    acceptor->bind(endpoint, ec);
    if (ec) return corvane::Err{ListenError{ListenError::Stage::Bind, ec}};
    acceptor->listen(kListenBacklog, ec);
    if (ec) return corvane::Err{ListenError{ListenError::Stage::Listen, ec}};
    // Every client speaks first (a request, a TLS hello, the HTTP/2
    // preface): a connection is taken once that has come, and read at once.
    // One that says nothing is taken after the wait and held to the idle
    // limit as before.
    (void)corvane::platform::report_connections_with_data(acceptor->native_handle(), kFirstBytesWait);
    acceptor->non_blocking(true, ignored);
    return acceptor;
}

}  // namespace detail

}  // namespace brenlow::listener
