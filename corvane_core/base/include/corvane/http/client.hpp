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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/http/body.hpp"
#include "corvane/util/result.hpp"

namespace corvane::http {

// Cookies kept between the requests of the clients that share the store:
// a cookie a response sets goes out with later requests to its site.
class CookieStore {
public:
    CookieStore();
    ~CookieStore();
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    static std::shared_ptr<CookieStore> create() { return std::make_shared<CookieStore>(); }
    // The curl share handle behind the store.
    void* handle() const { return share_; }
    // The lock curl takes around a use of the shared data of one kind.
    std::mutex& mutex_for(bool cookie_data) { return cookie_data ? cookie_mu_ : other_mu_; }

private:
    void* share_ = nullptr;
    std::mutex cookie_mu_;
    std::mutex other_mu_;
};

struct ClientOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // whole transfer, body included
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // When set: a transfer that receives nothing for this long (no byte of
    // the response's head or body, counted from the transfer's start and
    // from each piece received) fails with "the server sent nothing for ...".
    std::optional<std::chrono::milliseconds> idle_timeout;
    // Trust roots read in place of the system's bundle file (libcurl still
    // reads the system's folder of roots, /etc/ssl/certs, it was built with).
    std::optional<std::string> ca_file;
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
    // The User-Agent header of every request (none when unset, unless a
    // request sets its own).
    std::optional<std::string> user_agent;
    // At most this much of a streamed body waits for its reader (more only
    // when a single piece is larger): past it the transfer stops reading from
    // its connection until the reader has taken the waiting bytes down to
    // half of it. The server is held back meanwhile, not heard as silent, so
    // idle_timeout counts afresh once the transfer goes on; `timeout` still
    // counts throughout.
    std::uint64_t body_buffer_bytes = 256 * 1024;
    // Cookies are received and sent back when set.
    std::shared_ptr<CookieStore> cookies;
    // http:// and https:// requests go over HTTP/1.1 connections of the
    // client's own on the runtime's sockets instead of libcurl's (over TLS
    // with the same trust roots, ca_file and insecure as libcurl's; HTTP/1.1
    // alone, offered by ALPN), unless they need what only libcurl does here:
    // a proxy the environment names for the scheme (http_proxy, https_proxy,
    // all_proxy; not with connect_to), cookies, redirects followed, a user
    // and password in the URL, a multipart body, or a URL only libcurl reads.
    // The bytes of a response are parsed where they are read, with no look
    // at the socket after each read; the same limits, messages, kept
    // connections and single sending of a request that is not idempotent
    // hold. The model providers' clients set it: their streams are the
    // busiest bodies.
    bool own_connections = false;
};

// One part of a multipart/form-data body: a field, or a file's bytes with
// the file name the server sees, and the part's own content type when set.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

// A header whose name is no HTTP token, or whose value holds a control
// character other than a tab, is never sent: the request fails instead.
struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in order; a header with an empty value goes out empty.
    std::vector<std::pair<std::string, std::string>> headers;
    // Headers the client adds on its own (the Content-Type of a body, Accept)
    // that this request sends without.
    std::vector<std::string> omit_headers;
    std::string body;
    // When set, the body is these parts as multipart/form-data (with its
    // boundary in the Content-Type) and `body` is not sent.
    std::optional<std::vector<MultipartPart>> multipart;
    // The whole transfer's time limit for this request instead of the client's.
    std::optional<std::chrono::milliseconds> timeout;
};

// Why a header cannot be sent, or nothing when it can.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

struct StreamedResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    BodyReceiver body;
    // The URL the response came from (after the redirects the client followed).
    std::string final_url;
    // Set by the client: see discard_rest().
    std::function<void(std::uint64_t, std::chrono::milliseconds)> keep_reading;

    // For a reader that needs nothing more of the body (the closing events of
    // a stream whose answer is complete, say): what is left of it is read and
    // dropped, at most `max_bytes` of it for at most `max_wait`, so that the
    // connection is kept for later requests instead of being closed with the
    // response unfinished. `body` then gets only the end of the transfer (or
    // its failure, when the rest was longer or slower than allowed), and
    // letting go of it no longer ends the transfer. Without this, letting go
    // of `body` ends the transfer at once.
    void discard_rest(std::uint64_t max_bytes, std::chrono::milliseconds max_wait);

    // Reads the rest of the body into one text; a read failure gives what arrived.
    boost::asio::awaitable<std::string> read_all();
    // The same for at most `max_bytes` of it: a body past them is cut there
    // and the rest never read (let the response go to end the transfer).
    boost::asio::awaitable<std::string> read_at_most(std::size_t max_bytes);
    // Reads the rest of the body into one text; a read failure is the error.
    boost::asio::awaitable<Result<std::string, std::string>> read_body();
};

// The standard reason phrase of a status code ("Service Unavailable"), or
// "<unknown status code>" for a code that has none.
std::string reason_phrase(int status);

class Client {
public:
    explicit Client(ClientOptions options = {}) : options_(std::move(options)) {}
    const ClientOptions& options() const { return options_; }

    // Sends the request and waits for the response head. A transport failure
    // (no response at all) is the error text. Dropping the response's body
    // receiver (or assigning `{}` to it) stops the transfer at once, and so
    // does cancelling the wait for the head. A request whose method is not GET,
    // HEAD or OPTIONS goes out at most once: when its connection dies before
    // any answer, the send fails instead of sending it again (a caller that
    // must retry does so itself); idempotent requests may be sent again on a
    // fresh connection.
    boost::asio::awaitable<Result<StreamedResponse, std::string>> send(Request request) const;

private:
    ClientOptions options_;
};

}  // namespace corvane::http
