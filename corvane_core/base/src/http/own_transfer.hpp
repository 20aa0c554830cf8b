#pragma once
// A request over an HTTP/1.1 connection of the client's own (plain, or over
// TLS for https://), for the requests that need nothing only libcurl does
// (ClientOptions::own_connections): its head and body written on the
// runtime's socket, the response parsed where its bytes are read and its
// body put through the same outlet as a curl transfer's. It runs as a
// coroutine on its engine's serial executor; connections it leaves open for
// reuse are kept by the engine (KeptOwnConnections).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "body_outlet.hpp"
#include "own_tls.hpp"
#include "transfer.hpp"

namespace corvane::http::detail {

// Whether libcurl would take a proxy for the URL's scheme from the
// environment (http_proxy or https_proxy and HTTPS_PROXY, all_proxy): a
// client that does not connect to an address of its own then sends such
// requests through libcurl.
bool proxy_in_environment(bool tls);

// The request's URL, when a client that may use its own connections sends
// this one over one: an http:// or https:// URL without user or password,
// and no cookies, redirects or multipart body.
std::optional<boost::urls::url> own_url(const ClientOptions& options, const Request& request);

// The bytes a connection reads into. Its room is taken without being
// filled: only what a read puts there is ever looked at.
class ReadRoom {
public:
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // Room for `size` bytes; the first ones held so far are kept.
    void resize(std::size_t size);
    // Gives the room back.
    void release() {
        bytes_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// An open connection between requests, with the buffer it reads into. Over
// TLS the socket is inside `tls` and `socket` is unused.
struct OwnConnection {
    boost::asio::ip::tcp::socket socket;
    ReadRoom buffer;
    std::chrono::steady_clock::time_point idle_since{};
    std::unique_ptr<TlsStream> tls;

    boost::asio::ip::tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
};

// The connections own transfers left open, by the server they lead to;
// only the engine's executor touches them. At most as many are kept as the
// busiest moment had transfers, each for at most a while, and one the peer
// closed (or wrote to) meanwhile is never given out.
class KeptOwnConnections {
public:
    std::optional<OwnConnection> take(const std::string& origin);
    void give(const std::string& origin, OwnConnection connection);
    // `running` own transfers run now.
    void note_running(std::size_t running);
    void close_all();
    std::size_t size() const { return count_; }

private:
    std::unordered_map<std::string, std::deque<OwnConnection>> by_origin_;
    std::size_t count_ = 0;
    std::size_t busiest_ = 0;
};

class OwnTransfer : public std::enable_shared_from_this<OwnTransfer> {
public:
    // `rest` and `flow` (never null) are shared with whoever reads the
    // response; `tls` (tls_context()) is for an https:// URL.
    static Result<std::shared_ptr<OwnTransfer>, std::string> create(std::uint64_t id, const ClientOptions& options,
                                                                      const boost::urls::url& url,
                                                                      std::shared_ptr<boost::asio::ssl::context> tls,
                                                                      Request request,
                                                                      async::UnboundedSender<HeadItem> head,
                                                                      async::UnboundedSender<BodyItem> body,
                                                                      std::shared_ptr<RestAllowance> rest,
                                                                      std::shared_ptr<BodyFlow> flow);
    OwnTransfer(const OwnTransfer&) = delete;
    OwnTransfer& operator=(const OwnTransfer&) = delete;

    std::uint64_t id() const { return id_; }
    bool discarding() const { return body_.discarding(); }

    // The whole exchange, on `executor` (the engine's, serial), with the
    // connections kept there. The transfer is over when it returns.
    boost::asio::awaitable<void> run(boost::asio::any_io_executor executor, KeptOwnConnections& kept);
    // Ends the transfer at once, reporting nothing (nobody reads it).
    void cancel() { stop(std::nullopt); }
    // The reader caught up: a held transfer goes on.
    void resume();
    // The reader let go of the body but wants the connection kept: the rest
    // is read (within its allowance) for at most `max_wait`.
    void keep_reading(std::chrono::milliseconds max_wait);
    // The connection is closed at the transfer's end, not kept (the process
    // ran short of descriptors).
    void close_at_end() { close_at_end_ = true; }
    // A failure before the transfer ever ran.
    void fail(const std::string& message);

    // The server at `origin()` refused HTTP/1.1 in the TLS handshake (it
    // speaks HTTP/2 alone), before the request went out: the transfer is
    // over, and the engine sends the request through libcurl instead.
    bool refused() const { return refused_; }
    const std::string& origin() const { return origin_; }
    // What libcurl's transfer of the same request is made of; this one is
    // spent then.
    struct Parts {
        ClientOptions options;
        Request request;
        async::UnboundedSender<HeadItem> head;
        BodyOutlet::Parts body;
    };
    Parts hand_over();

private:
    class Reader;
    enum class Outcome { Done, SendAgain };

    OwnTransfer(std::uint64_t id, Request request, async::UnboundedSender<HeadItem> head, BodyOutlet body);

    boost::asio::awaitable<bool> connect(const boost::asio::any_io_executor& executor);
    // The TLS handshake on the connection just made, within the connect's time.
    boost::asio::awaitable<bool> handshake();
    boost::asio::awaitable<Outcome> exchange(bool reused, KeptOwnConnections& kept);
    // Puts the read bytes through the parser; false when the transfer ends.
    bool parse(std::optional<Reader>& reader, std::size_t& used, std::size_t have);
    // Waits while the reader is behind, then hands it what was held; false
    // when the transfer ends.
    boost::asio::awaitable<bool> wait_for_reader();
    void on_body(std::string_view bytes);
    void send_head();

    // Ends the transfer: the connection closes and whatever the coroutine
    // waits for ends; `failure` is reported unless something was already.
    void stop(std::optional<std::string> failure);
    // The watch over the transfer's limits: its whole time, the connect's,
    // the idle limit, the rest's deadline. Armed for the soonest; moved on
    // only when it fires.
    void watch();
    void on_watch();
    std::chrono::steady_clock::time_point next_due() const;

    std::uint64_t id_;
    Request request_;
    async::UnboundedSender<HeadItem> head_tx_;
    BodyOutlet body_;
    // What the options and the URL made of the request.
    std::string origin_;  // the kept connections' key: scheme, host and port
    std::string host_;    // as the URL names it (for messages, the resolver and TLS)
    std::uint16_t port_ = 80;
    std::shared_ptr<boost::asio::ssl::context> tls_;  // for https://
    bool insecure_ = false;
    std::optional<ClientOptions> options_;  // for https://: for libcurl, should the server refuse HTTP/1.1
    bool refused_ = false;
    bool handshaking_ = false;
    std::optional<boost::asio::ip::tcp::endpoint> connect_to_;
    std::string request_head_;
    bool idempotent_ = false;
    bool head_only_ = false;  // HEAD: no body comes
    std::chrono::milliseconds timeout_{0};
    std::chrono::milliseconds connect_timeout_{0};
    std::optional<std::chrono::milliseconds> idle_limit_;

    std::optional<OwnConnection> connection_;
    std::optional<boost::asio::steady_timer> watch_timer_;
    std::optional<boost::asio::steady_timer> wake_timer_;
    std::optional<boost::asio::ip::tcp::resolver> resolver_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point deadline_{};
    std::optional<std::chrono::steady_clock::time_point> connect_deadline_;
    std::optional<std::chrono::steady_clock::time_point> rest_deadline_;
    std::chrono::steady_clock::time_point last_received_{};
    std::optional<std::chrono::steady_clock::time_point> watched_for_;  // the watch timer's expiry
    std::vector<std::pair<std::string, std::string>> headers_;
    int status_ = 0;
    bool head_sent_ = false;
    bool reported_ = false;  // a failure went out
    bool stopped_ = false;
    bool ending_ = false;    // the body gave Stop: the transfer ends
    bool held_ = false;      // the reader has as much waiting as it may: `pending_` waits for it
    bool woken_ = false;
    bool close_at_end_ = false;
    std::string pending_;
    std::uint64_t received_ = 0;  // bytes of response read
};

}  // namespace corvane::http::detail
