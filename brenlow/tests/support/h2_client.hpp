#pragma once
// An HTTP/2 client over plain TCP (prior knowledge) for listener tests, on
// libnghttp2. Single-threaded and blocking: nothing is read or sent except
// inside pump(), so a test decides when the client reads, how much of the
// flow-control window it grants and how much of a request body it sends.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct nghttp2_session;

namespace brenlow::testkit {

class H2Client {
public:
    struct Options {
        // The stream window offered to the server (65535 when not set); the
        // connection window is raised to the same size.
        std::optional<std::uint32_t> window;
        // False: the client grants window only through consume().
        bool auto_window_update = true;
    };

    struct Stream {
        int status = 0;
        std::string body;
        std::size_t received = 0;  // DATA bytes, consumed or not
        bool closed = false;
        std::uint32_t error_code = 0;  // of the RST_STREAM that closed it
        // The request body still to send, and whether it ends there.
        std::string to_send;
        std::size_t sent = 0;  // of to_send
        bool body_ends = false;
    };

    H2Client(unsigned short port, Options options);
    explicit H2Client(unsigned short port) : H2Client(port, Options{}) {}
    ~H2Client();
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;

    bool connected() const { return session_ != nullptr && !closed_; }

    // Starts a request; with `body`, its body is sent through send_body()
    // and stays unfinished until a call with `last`.
    std::int32_t request(std::string_view method, std::string_view path, bool body = false);
    void send_body(std::int32_t id, std::string_view bytes, bool last);

    // Grants the server `bytes` more of the stream's and the connection's
    // window (with auto_window_update off).
    void consume(std::int32_t id, std::size_t bytes);

    // Sends what is queued and reads for up to `limit`, until `done` holds
    // (true) or the connection closes or time runs out (`done` then).
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Sends what is queued and reads for `time`.
    void pump_for(std::chrono::milliseconds time) {
        pump([] { return false; }, time);
    }

    const Stream& stream(std::int32_t id) { return streams_[id]; }
    // From the server's first SETTINGS frame.
    std::optional<std::uint32_t> max_concurrent_streams() const { return max_concurrent_streams_; }
    bool goaway_received() const { return goaway_; }
    bool closed() const { return closed_; }

private:
    void send_pending();
    void read_for(std::chrono::milliseconds time);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Stream> streams_;
    std::optional<std::uint32_t> max_concurrent_streams_;
    std::array<char, 64 * 1024> buf_{};
    bool reading_ = false;
    bool goaway_ = false;
    bool closed_ = false;

    friend struct H2ClientCallbacks;
};

}  // namespace brenlow::testkit
