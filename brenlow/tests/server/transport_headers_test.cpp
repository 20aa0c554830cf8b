// What every answer gets from how its request came and what it is: HSTS
// over TLS (direct, or from a trusted proxy that says https), and the
// headers that keep a proxy from holding an event stream back.
#include <gtest/gtest.h>

#include "brenlow/server/router.hpp"
#include "corvane/async/mpsc.hpp"
#include "support/test_support.hpp"

namespace brenlow::server {
namespace {

using listener::ConnectionInfo;
using listener::HttpRequest;
using listener::HttpResponse;
using listener::TrustedProxies;

// Each router handler here sets only the headers its test asks for, so anything else found on the
// answer was put there by Router::handle. respond_with makes those handlers, as a whole body or a
// stream, and headers_of sends one request through the router and returns three headers as
// optionals, with nullopt for a header that is absent. No socket is opened: the connection is just
// the ConnectionInfo passed in. The TLS test keeps one router through all its steps, so the
// trusted proxy list set midway counts only for the checks after it.
RouteHandler respond_with(std::string content_type, bool streamed, std::string cache_control = {}) {
    return [=](RequestContext&) -> boost::asio::awaitable<HttpResponse> {
        HttpResponse res;
        if (!content_type.empty()) res.headers.set(http::field::content_type, content_type);
        if (!cache_control.empty()) res.headers.set(http::field::cache_control, cache_control);
        if (streamed) {
            // The one item is queued before the answer is returned. The receiver moves into the
            // shared pointer held by the answer, while the sender ends with this block.
            auto [tx, rx] = corvane::async::make_unbounded<std::string>();
            tx.send("data: x\n\n");
            res.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(rx));
        } else {
            res.body = "x";
        }
        co_return res;
    };
}

struct Seen {
    std::optional<std::string> hsts, accel, cache;
};

Seen headers_of(const Router& router, const std::string& target, ConnectionInfo info = {},
                   std::vector<std::pair<std::string, std::string>> request_headers = {}) {
    HttpRequest req{http::verb::get, target, 11};
    for (const auto& [k, v] : request_headers) req.set(k, v);
    auto res = corvane::testkit::run(router.handle(std::move(req), info));
    // Generic because fields come both as http::field values and as plain text. The value is
    // copied into a string since it belongs to res, which is gone once headers_of returns.
    auto get = [&](auto field) -> std::optional<std::string> {
        auto it = res.headers.find(field);
        if (it == res.headers.end()) return std::nullopt;
        return std::string(it->value());
    };
    return {get(http::field::strict_transport_security), get("x-accel-buffering"), get(http::field::cache_control)};
}

}  // namespace

TEST(TransportHeaders, EventStreamsAreNotHeldBackByAProxy) {
    Router router;
    router.add(http::verb::get, "/events", respond_with("text/event-stream", true));
    router.add(http::verb::get, "/events-whole", respond_with("Text/Event-Stream; charset=utf-8", false));
    router.add(http::verb::get, "/events-cached", respond_with("text/event-stream", true, "no-store"));
    router.add(http::verb::get, "/pieces", respond_with("text/plain", true));
    router.add(http::verb::get, "/page", respond_with("text/html", false));
    struct Case {
        const char* target;
        std::optional<std::string> accel, cache;
    };
    // The cache rule follows the event-stream type, the accel header either the type or the
    // streaming: /events-whole has only the type and gets both, /pieces has only the stream and
    // gets accel alone.
    const Case cases[] = {
        {"/events", "no", "no-cache"},
        {"/events-whole", "no", "no-cache"},      // an event stream sent whole, any letter case
        {"/events-cached", "no", "no-store"},     // its own cache rule stays
        {"/pieces", "no", std::nullopt},          // a body sent as it is made
        {"/page", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto h = headers_of(router, c.target);
        EXPECT_EQ(h.accel, c.accel) << c.target;
        EXPECT_EQ(h.cache, c.cache) << c.target;
    }
}

TEST(TransportHeaders, HstsOnlyOverTls) {
    Router router;
    router.add(http::verb::get, "/page", respond_with("text/html", false));
    // /nowhere matches no route, so the fallback answers it and must carry the header too.
    router.set_fallback(respond_with("application/json", false));
    ConnectionInfo direct_tls;
    direct_tls.tls = true;
    direct_tls.peer = {boost::asio::ip::make_address("203.0.113.9"), 40000};
    ConnectionInfo from_proxy;
    from_proxy.peer = {boost::asio::ip::make_address("127.0.0.1"), 40000};
    EXPECT_EQ(headers_of(router, "/page", direct_tls).hsts, std::string(kStrictTransportSecurity));
    EXPECT_EQ(headers_of(router, "/nowhere", direct_tls).hsts, std::string(kStrictTransportSecurity));
    EXPECT_EQ(headers_of(router, "/page").hsts, std::nullopt);
    // X-Forwarded-Proto counts from a trusted proxy only.
    const std::vector<std::pair<std::string, std::string>> https = {{"x-forwarded-proto", "https"}};
    EXPECT_EQ(headers_of(router, "/page", from_proxy, https).hsts, std::nullopt);
    router.set_trusted_proxies(TrustedProxies(std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(headers_of(router, "/page", from_proxy, https).hsts, std::string(kStrictTransportSecurity));
    EXPECT_EQ(headers_of(router, "/page", from_proxy).hsts, std::nullopt);
}

}  // namespace brenlow::server
