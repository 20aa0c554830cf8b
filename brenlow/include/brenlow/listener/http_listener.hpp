#pragma once
// The network side of the HTTP API: the plain and TLS listeners (HTTP/1.1 and
// HTTP/2 on each) and the port-80 redirect to HTTPS. Requests go to a
// RequestHandler (the router); what it returns goes back to the client.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/listener/http_types.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::server {

inline constexpr std::string_view kListenerLogTarget = "brenlow::server";
inline constexpr unsigned short kRedirectPort = 80;
inline constexpr int kListenBacklog = 4096;

enum class ListenerRole { Api, Redirect };

// Stops serving: every listener started with it closes, its open connections
// are closed, and each serve call returns. A stop requested before a listener
// is up applies as soon as it is.
class ListenerControl {
public:
    void stop();
    bool stopped() const;

    // Where the listener of `role` listens once it does (the port the system
    // chose when the bind text named port 0).
    std::optional<boost::asio::ip::tcp::endpoint> local_endpoint(ListenerRole role) const;

    // For listeners and their connections: `closer` runs on stop(). The key
    // returned gives it back with release(). When stop() came already, the
    // closer runs at once.
    std::uint64_t attach(std::function<void()> closer);
    void release(std::uint64_t key);
    void set_local_endpoint(ListenerRole role, boost::asio::ip::tcp::endpoint endpoint);

private:
    mutable std::mutex mu_;
    bool stopped_ = false;
    std::uint64_t next_key_ = 1;
    std::map<std::uint64_t, std::function<void()>> closers_;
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
// are both set (with the redirect listener on `redirect_port`), plain HTTP when
// either is unset or the certificate and key do not load.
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

}  // namespace brenlow::server
