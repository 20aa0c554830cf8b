#pragma once
// A WebSocket client (RFC 6455) over plain TCP, for peers reached by ws://
// addresses (a local browser's debugging endpoint, say): text messages out,
// whole messages in. Pings are answered with pongs of the same payload and
// pongs are dropped while a read waits; a close frame from the peer ends the
// stream. One read and one write may be under way at a time; every
// operation honours per-operation cancellation.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::http {

struct WebSocketMessage {
    bool text = true;  // false: a binary message
    std::string data;
};

struct WebSocketOptions {
    // The TCP connection and the opening handshake together.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // A longer incoming message fails the read.
    std::size_t max_message_bytes = std::size_t{256} << 20;
};

class WebSocketClient {
public:
    // Connects to `url` (ws://host[:port]/path[?query]); the socket lives on
    // `executor`. The error text says which step failed.
    static boost::asio::awaitable<Result<WebSocketClient, std::string>> connect(boost::asio::any_io_executor executor,
                                                                                std::string_view url,
                                                                                WebSocketOptions options = {});

    WebSocketClient(WebSocketClient&&) noexcept;
    WebSocketClient& operator=(WebSocketClient&&) noexcept;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;
    ~WebSocketClient();

    // Sends one text message.
    boost::asio::awaitable<Result<void, std::string>> send_text(std::string_view text);
    // The next data message; nothing once the connection has ended (the
    // peer's close frame or end of stream).
    boost::asio::awaitable<Result<std::optional<WebSocketMessage>, std::string>> read();
    // Drops the connection at once, without the closing handshake; a read or
    // write under way ends with an error.
    void close();
    bool is_open() const;

private:
    struct Impl;
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::http
