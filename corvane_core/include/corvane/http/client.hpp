#pragma once
// The shared outbound HTTP client: TLS with the system roots, a total
// time-out per request, streamed response bodies. Transfers run on the
// asynchronous runtime of the caller's execution context, which holds no
// thread while a transfer waits, and connections to a server are kept and
// reused by later requests from the same context. The caller awaits the
// response head and then reads the body as a stream of chunks.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/async/mpsc.hpp"
#include "corvane/util/result.hpp"

namespace corvane::http {

struct ClientOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // whole transfer, body included
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::optional<std::string> ca_file;  // extra trust roots instead of the system store
    bool insecure = false;               // skip certificate verification
    bool follow_redirects = false;
    // With follow_redirects: more redirects in a row than this end the
    // transfer without a response. None: 10.
    std::optional<long> max_redirects;
    // Connect to this address whatever host and port the URL names; the URL
    // still gives the Host header and the name the certificate must carry.
    // Proxies named by the environment are not used then.
    std::optional<boost::asio::ip::tcp::endpoint> connect_to;
    // A longer response body ends the transfer with the body error
    // "response larger than N bytes".
    std::optional<std::uint64_t> max_body_bytes;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole transfer's time limit for this request instead of the client's.
    std::optional<std::chrono::milliseconds> timeout;
};

// One piece of a response body: bytes, a read failure, or the end.
struct BodyBytes {
    std::string data;
};
struct BodyError {
    std::string message;
};
struct BodyEnd {};
using BodyItem = std::variant<BodyBytes, BodyError, BodyEnd>;

struct StreamedResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    async::UnboundedReceiver<BodyItem> body;

    // Reads the rest of the body into one text; a read failure gives what arrived.
    boost::asio::awaitable<std::string> read_all();
};

// The standard reason phrase of a status code ("Service Unavailable").
std::string reason_phrase(int status);

class Client {
public:
    explicit Client(ClientOptions options = {}) : options_(std::move(options)) {}
    const ClientOptions& options() const { return options_; }

    // Sends the request and waits for the response head. A transport failure
    // (no response at all) is the error text. Dropping (or closing) the
    // response's body receiver stops the transfer at once, and so does
    // cancelling the wait for the head.
    boost::asio::awaitable<Result<StreamedResponse, std::string>> send(Request request) const;

private:
    ClientOptions options_;
};

}  // namespace corvane::http
