#pragma once
// Running the HTTP listener inside a test, a handler to talk to, and curl as
// the client.
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brenlow/listener/http_listener.hpp"

namespace brenlow::testkit {

// An io_context on a few threads running one serve call.
class ListenerRun {
public:
    using Serve =
        std::function<boost::asio::awaitable<corvane::Result<void>>(std::shared_ptr<listener::ListenerControl>)>;

    explicit ListenerRun(Serve serve, const listener::ListenerLimits& limits = {});
    ~ListenerRun();
    ListenerRun(const ListenerRun&) = delete;
    ListenerRun& operator=(const ListenerRun&) = delete;

    // The port of the listener of `role` once it listens; nothing when the
    // serve call ended before.
    std::optional<unsigned short> port(listener::ListenerRole role = listener::ListenerRole::Api);
    // The control the serve call was given (its counts).
    const listener::ListenerControl& control() const { return *control_; }
    // Stops serving and gives the serve call's result.
    corvane::Result<void> stop();
    // The result of a serve call that ends on its own.
    corvane::Result<void> result();

private:
    boost::asio::io_context io_;
    std::shared_ptr<listener::ListenerControl> control_ = std::make_shared<listener::ListenerControl>();
    std::promise<corvane::Result<void>> done_;
    std::shared_future<corvane::Result<void>> finished_;
    std::vector<std::thread> threads_;
    bool joined_ = false;
};

// Echoes "METHOD TARGET host=HOST\nBODY" with the peer port and the
// protocol in headers; GET /stream answers "one\n", "two\n", "three\n" as a
// streamed body; GET /throw throws.
boost::asio::awaitable<listener::HttpResponse> echo_handler(listener::HttpRequest request, listener::ConnectionInfo info);

struct CurlReply {
    int exit_code = -1;
    std::string status_line;  // "HTTP/1.1 200 OK", "HTTP/2 200"
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string stdout_text;
    std::string stderr_text;
};

// curl with `args` (the response head is included in the output and parsed).
CurlReply curl(const std::vector<std::string>& args);
// curl with `args` exactly as given; the raw output.
CurlReply curl_raw(const std::vector<std::string>& args);

// Runs openssl with `args`; fails the test when it does not succeed.
void openssl(const std::vector<std::string>& args);

// A self-signed certificate for 127.0.0.1 and its key (PKCS #8) in `dir`.
struct TlsFiles {
    std::string cert;
    std::string key;
};
TlsFiles make_certificate(const std::filesystem::path& dir, const std::string& name = "server");

// A port on 127.0.0.1 that nothing listens on right now.
unsigned short unused_port();

}  // namespace brenlow::testkit
