#pragma once
// One request in flight: its curl handle set up from the client's options,
// what it sends, and the channels its response goes to. Everything but
// creation happens on the transfer engine's strand.
#include <curl/curl.h>

#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "body_flow.hpp"
#include "body_outlet.hpp"
#include "corvane/http/client.hpp"

namespace corvane::http::detail {

// The head of the response, or the failure that prevented one.
struct Head {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string final_url;
};
using HeadItem = std::variant<Head, std::string>;

// Why a header cannot be sent (a name that is no token, a control
// character in the value), or nothing.
std::optional<std::string> header_problem_text(std::string_view name, std::string_view value);

// The failure of a transfer that received nothing for `limit`.
std::string silence_message(std::chrono::milliseconds limit);

// curl's process-wide set-up, done once before the first handle is made.
void init_curl();

// The entry of curl's connect-to option that sends every connection of a
// transfer to `target` ("::[::1]:443" style).
std::string connect_to_entry(const boost::asio::ip::tcp::endpoint& target);

// The two ends of a TCP connection: which connection a sending went out on.
// No two connections open at once have the same ends.
struct ConnectionEnds {
    boost::asio::ip::tcp::endpoint local;
    boost::asio::ip::tcp::endpoint remote;
    friend bool operator==(const ConnectionEnds&, const ConnectionEnds&) = default;
};

class Transfer {
public:
    // Sockets of the transfer are opened and closed through these (the
    // engine's), with `socket_owner` as their first argument; `goaway` hears
    // of a GOAWAY the transfer read on `connection`, which concerns every
    // transfer with a stream on it.
    struct SocketHooks {
        curl_opensocket_callback open = nullptr;
        curl_closesocket_callback close = nullptr;
        void (*goaway)(void* socket_owner, const ConnectionEnds& connection, std::uint32_t last_stream) = nullptr;
        void* socket_owner = nullptr;
    };

    // `rest` and `flow` (never null) are shared with whoever reads the response.
    static Result<std::unique_ptr<Transfer>, std::string> create(std::uint64_t id, const ClientOptions& options,
                                                                 Request request, async::UnboundedSender<HeadItem> head,
                                                                 async::UnboundedSender<BodyItem> body,
                                                                 std::shared_ptr<RestAllowance> rest,
                                                                 std::shared_ptr<BodyFlow> flow,
                                                                 const SocketHooks& hooks);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::uint64_t id() const { return id_; }
    // The body is read to its end for the connection's sake, nobody reads it.
    bool discarding() const { return body_.discarding(); }
    CURL* handle() const { return curl_; }
    // The client's idle limit, and when anything of the response last came
    // (the transfer's creation before that).
    std::optional<std::chrono::milliseconds> idle_limit() const { return idle_limit_; }
    std::chrono::steady_clock::time_point last_received() const { return last_received_; }
    // curl holds the transfer: its reader has as much waiting as it may.
    bool held() const { return held_; }
    // Lets a held transfer go on (curl may hand over what it kept at once);
    // the idle limit counts from now. False when that failed the transfer
    // (reported): it is to be ended.
    bool go_on();

    // curl is done with the transfer: reports the end of the body, or the
    // failure to whichever of head and body is still waiting. True instead
    // when the request is to be sent again (the server turned its stream
    // down untouched, and curl did not send it again itself): the caller
    // runs the transfer anew, nothing having been reported.
    bool finish(CURLcode rc);
    // The server at the other end of `connection` takes no stream above
    // `last_stream` (a GOAWAY).
    void goaway(const ConnectionEnds& connection, std::uint32_t last_stream);
    // A failure before curl ever ran the transfer.
    void fail(const std::string& message);

private:
    Transfer(std::uint64_t id, Request request, async::UnboundedSender<HeadItem> head,
             async::UnboundedSender<BodyItem> body, std::shared_ptr<RestAllowance> rest,
             std::shared_ptr<BodyFlow> flow, std::optional<std::uint64_t> max_body_bytes);

    static size_t on_header(char* data, size_t size, size_t n, void* user);
    static int on_prereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port);
    static int on_info(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
    // The latest sending went out as an HTTP/2 stream that the server
    // turned down without acting on it.
    bool sending_untouched() const;
    // Readies the transfer to be run anew; false when it may not be.
    bool send_again();
    static size_t on_body(char* data, size_t size, size_t n, void* user);
    void send_head();

    std::uint64_t id_;
    Request request_;  // the body and URL curl reads while the transfer runs
    async::UnboundedSender<HeadItem> head_tx_;
    BodyOutlet body_;
    bool follow_redirects_ = false;
    SocketHooks hooks_;
    std::chrono::steady_clock::time_point deadline_;  // of the whole transfer, sendings again included
    CURL* curl_ = nullptr;
    curl_slist* header_list_ = nullptr;
    curl_slist* connect_to_ = nullptr;
    curl_mime* mime_ = nullptr;
    std::shared_ptr<CookieStore> cookies_;  // kept while the handle may use it
    char errbuf_[CURL_ERROR_SIZE] = {0};
    std::vector<std::pair<std::string, std::string>> headers_;
    bool location_seen_ = false;
    // A request that is not idempotent goes out at most once: curl sends a
    // request again, on another connection, when the kept one it used died
    // before any answer came; that second sending is refused. Only a stream
    // the server turned down untouched, which it promises it never acted
    // on, is sent again: RST_STREAM with REFUSED_STREAM, or a stream above
    // the last one a GOAWAY names.
    bool at_most_once_ = false;
    bool request_sent_ = false;     // curl has started sending the request
    bool answer_seen_ = false;      // a status line came since then
    bool resend_refused_ = false;
    // What the latest sending of the request met, as curl told it.
    struct Sending {
        std::optional<ConnectionEnds> connection;  // the connection it went out on
        std::optional<std::uint32_t> stream;       // it went out as this HTTP/2 stream
        bool refused = false;                      // curl saw REFUSED_STREAM on a new connection
        bool above_goaway = false;                 // above the last stream of a GOAWAY
    };
    Sending sending_;
    unsigned sent_again_ = 0;  // times the transfer was run anew
    bool head_sent_ = false;
    bool held_ = false;  // the body callback paused the transfer
    std::optional<std::chrono::milliseconds> idle_limit_;
    std::chrono::steady_clock::time_point last_received_;
};

}  // namespace corvane::http::detail
