#pragma once
// The network side of the HTTP API: the plain and TLS listeners (HTTP/1.1 and
// HTTP/2 on each) and the port-80 redirect to HTTPS. Requests go to a
// RequestHandler (the router); what it returns goes back to the client.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/listener/context_gauge.hpp"
#include "brenlow/listener/http_types.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::listener {

inline constexpr std::string_view kListenerLogTarget = "brenlow::server";
inline constexpr unsigned short kRedirectPort = 80;
inline constexpr int kListenBacklog = 4096;

enum class ListenerRole { Api, Redirect };

// What one client may hold of what all clients share. The figures come from
// the `listener` section of server.yaml.
struct ListenerLimits {
    static constexpr std::size_t kDefaultMaxConnections = 4096;
    static constexpr std::size_t kDefaultBodyBudget = 256 * 1024 * 1024;
    static constexpr std::size_t kDefaultMaxRefusals = 64;

    // A connection with nothing in progress (no request being read or
    // answered, no open HTTP/2 stream) for this long is closed.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // How long an HTTP/2 client may take to acknowledge the server's settings.
    std::chrono::milliseconds settings_timeout{std::chrono::seconds(10)};
    // A write that makes no progress for this long ends the connection.
    std::chrono::milliseconds write_stall_timeout{std::chrono::seconds(60)};
    // Connections open at once over every listener of one control; beyond it
    // a new connection is refused: answered 503 with Retry-After, then closed.
    std::size_t max_connections = kDefaultMaxConnections;
    // Refused connections whose request is read and answered at once; past
    // it one more is answered as soon as it is accepted, before its request
    // (plain HTTP), or closed (TLS).
    std::size_t max_refusals = kDefaultMaxRefusals;
    // Bytes held at once in request bodies that are still arriving, over all
    // connections; a request that would pass it is answered 503.
    std::size_t body_budget = kDefaultBodyBudget;
    // The process's limit on open descriptors, when it has one: a new
    // connection is taken only while the descriptors in use leave room for
    // it and what it needs (DescriptorRoom), else it is refused.
    std::optional<std::uint64_t> descriptor_limit;
};

// The limits of a server.yaml `listener` section. With a `descriptor_limit`,
// client connections are at most three eighths of it (the connection cap is
// lowered to that when needed: the other descriptors stay for the outgoing
// call each connection may make, the logs, stores and child processes), each
// is taken only while the descriptors in use leave room, and the refusals
// answered at once are a sixteenth of it (at least 4, at most the default).
ListenerLimits listener_limits(std::uint64_t max_connections, std::uint64_t write_stall_secs,
                               std::uint64_t body_budget_bytes, std::optional<std::uint64_t> descriptor_limit);

class DescriptorRoom;

// Stops serving: every listener started with it closes, its open connections
// are closed, and each serve call returns. A stop requested before a listener
// is up applies as soon as it is.
class ListenerControl {
public:
    void stop();
    bool stopped() const;
    // Stops taking connections: every listener closes and each serve call
    // returns, while the connections open go on with the responses they are
    // making; a request that comes on one of them now is answered 503 and
    // each closes once its response is written. stop() closes them.
    void drain();
    bool draining() const;

    // Responses being made or written now (counted by the connections).
    void response_started() { responses_.fetch_add(1); }
    void response_ended() { responses_.fetch_sub(1); }
    std::size_t responses_in_flight() const { return responses_.load(); }

    // Where the listener of `role` listens once it does (the port the system
    // chose when the bind text named port 0).
    std::optional<boost::asio::ip::tcp::endpoint> local_endpoint(ListenerRole role) const;

    // For connections: `closer` runs on stop(). The key returned gives it
    // back with release(). When stop() came already, the closer runs at once.
    std::uint64_t attach(std::function<void()> closer);
    // The same for listeners, whose closer runs on drain() too.
    std::uint64_t attach_listener(std::function<void()> closer);
    void release(std::uint64_t key);
    void set_local_endpoint(ListenerRole role, boost::asio::ip::tcp::endpoint endpoint);

    // Set before serving starts; read by every connection. Limits with a
    // descriptor limit give the control its DescriptorRoom.
    void set_limits(const ListenerLimits& limits);
    ListenerLimits limits() const;
    // What new connections are taken with while the process has a descriptor
    // limit; nothing without one.
    std::shared_ptr<DescriptorRoom> descriptor_room() const;

    // Counts a new connection in; false (and nothing counted) when the cap is
    // reached. Each counted connection is given back with connection_closed().
    bool try_open_connection();
    void connection_closed();
    std::size_t open_connections() const { return open_connections_.load(); }

    // Counts a refused connection in while it is answered; false when
    // `max_refusals` are answered already. Given back with refusal_ended().
    bool try_start_refusal();
    void refusal_ended() { refusals_.fetch_sub(1); }
    std::size_t refusals_in_flight() const { return refusals_.load(); }
    // Connections refused so far (answered 503 or, past `max_refusals`, closed).
    std::uint64_t refused_connections() const { return refused_.load(); }
    void count_refused() { refused_.fetch_add(1); }

    // Takes `bytes` of the request-body budget; false (and nothing taken)
    // when the budget would be passed. Given back with release_body().
    bool reserve_body(std::size_t bytes);
    void release_body(std::size_t bytes);
    std::size_t body_bytes_held() const { return body_bytes_.load(); }

    // The I/O contexts (one thread each) that accepted connections run on,
    // so a connection's requests, its turns and its outgoing calls stay on
    // one thread. A new connection goes to the context with the fewest
    // connections open, the first of them when several have as few, among
    // the contexts in use: with the contexts' clocks, as many (from the
    // first) as carry the work their threads did lately (ContextGauge),
    // else all. A server that is not busy keeps its work on few threads,
    // whose caches and kept connections stay warm and which are woken less
    // often for each stream, and a busy one spreads it over all. Set before
    // serving starts; with none, a connection runs on the executor its
    // listener runs on.
    void set_connection_contexts(std::vector<boost::asio::any_io_executor> contexts);
    // The CPU clocks of the contexts' threads, in the contexts' order, the
    // time they are read at (the steady clock's unless `now` is given) and
    // the whole process's CPU clock (ContextGauge), if any.
    void set_context_clocks(std::vector<ContextGauge::CpuTime> clocks,
                            std::function<ContextGauge::Clock::time_point()> now = {},
                            ContextGauge::CpuTime process = {});
    struct ConnectionPlace {
        boost::asio::any_io_executor executor;
        // The context counts the connection while this is held.
        std::shared_ptr<void> share;
        // Its index among the connection contexts.
        std::size_t context = 0;
    };
    // The context for a connection taken now, and its place there.
    ConnectionPlace place_connection(const boost::asio::any_io_executor& fallback);
    // Counts a connection accepted onto its place among the arrivals of the
    // gauge's window (a place given back unused is not one).
    void connection_arrived(const ConnectionPlace& place);
    // How many connections hold a place on each context, in their order.
    std::vector<std::size_t> connections_per_context() const;
    // Where a listener waits for connections and accepts them: on the first
    // connection context, where a server that is not busy places them, so
    // that such a connection is taken and served by one thread, woken once;
    // `fallback` when there are no connection contexts.
    boost::asio::any_io_executor accepting_executor(const boost::asio::any_io_executor& fallback) const;

private:
    using ContextLoad = std::vector<std::atomic<std::size_t>>;
    std::vector<boost::asio::any_io_executor> contexts_;
    std::shared_ptr<ContextLoad> context_load_;
    std::optional<ContextGauge> gauge_;
    std::function<ContextGauge::Clock::time_point()> gauge_now_;
    std::atomic<std::size_t> open_connections_{0};
    std::atomic<std::size_t> refusals_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::shared_ptr<DescriptorRoom> descriptor_room_;
    std::atomic<std::size_t> body_bytes_{0};
    std::atomic<std::size_t> responses_{0};
    mutable std::mutex mu_;
    ListenerLimits limits_;
    bool stopped_ = false;
    bool draining_ = false;
    std::uint64_t next_key_ = 1;
    struct Closer {
        std::function<void()> close;
        bool listener = false;
    };
    std::map<std::uint64_t, Closer> closers_;
    std::map<ListenerRole, boost::asio::ip::tcp::endpoint> endpoints_;
};

// "a.b.c.d:port" or "[v6]:port"; host names are not resolved.
corvane::Result<boost::asio::ip::tcp::endpoint> parse_bind_text(std::string_view text);

// Plain HTTP on the bind address: HTTP/1.1, and HTTP/2 for clients that open
// with the HTTP/2 preface. Returns when `control` stops it (success) or when
// the listener cannot be set up or fails (error, also logged).
boost::asio::awaitable<corvane::Result<void>> serve_http(RequestHandler handler, std::string bind,
                                                         std::shared_ptr<ListenerControl> control);

// Serving as the server does it: TLS when CORVANE_TLS_CERT and CORVANE_TLS_KEY
// are both set (with the redirect listener on `redirect_port`, none when it
// is 0), plain HTTP when either is unset or the certificate and key do not load.
boost::asio::awaitable<corvane::Result<void>> serve_tls(RequestHandler handler, std::string bind,
                                                        std::shared_ptr<ListenerControl> control,
                                                        unsigned short redirect_port = kRedirectPort);

// Answers every request on `host`:`port` with redirect_to_https. The host is
// the one the API listener is bound to, so a server bound to loopback opens
// nothing on other interfaces.
boost::asio::awaitable<corvane::Result<void>> serve_http_redirect(std::shared_ptr<ListenerControl> control,
                                                                  boost::asio::ip::address host,
                                                                  unsigned short port = kRedirectPort);

// 301 to the same host, path and query under "https://"; 400 without a host.
HttpResponse redirect_to_https(const HttpRequest& request);

// The TLS server settings from a PEM certificate chain and a PEM file holding
// exactly one private key; ALPN offers "h2", then "http/1.1".
corvane::Result<std::shared_ptr<boost::asio::ssl::context>> load_tls_context(const std::filesystem::path& cert_file,
                                                                             const std::filesystem::path& key_file);

}  // namespace brenlow::listener
