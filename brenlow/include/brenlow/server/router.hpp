#pragma once
// Method and path to handler. A pattern is a list of segments; ":name" takes
// one non-empty segment as the path parameter `name`, and at each segment a
// literal wins over a parameter. A path served with other methods answers 405
// with Allow; a GET route also answers HEAD; a path no route matches goes to
// the fallback.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/listener/client_address.hpp"
#include "brenlow/listener/http_types.hpp"
#include "brenlow/server/types.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"

namespace brenlow::server {

struct RequestContext {
    listener::HttpRequest request;
    listener::ConnectionInfo connection;
    // Who the request comes from, as every rule reads it (the router sets it
    // from the connection and the trusted proxies' forwarding headers).
    listener::ClientAddress client;
    std::map<std::string, std::string> params;  // percent-decoded path parameters
    std::optional<Principal> principal;         // set by the admin check
    std::optional<RouteInfo> route_info;        // set by the custom-route fallback, read by the access log

    // The stored principal, or "anonymous" with no template list.
    Principal principal_or_anonymous() const;
};

using RouteHandler = std::function<boost::asio::awaitable<listener::HttpResponse>(RequestContext&)>;

// A handler of an area, given the services of its area: the router's builder
// binds each to what its area uses, so no handler sees the whole server.
template <class Services>
using ServedHandler = boost::asio::awaitable<listener::HttpResponse> (*)(std::shared_ptr<const Services>, RequestContext&);

template <class Services>
RouteHandler with_services(std::shared_ptr<const Services> services, ServedHandler<Services> handler) {
    return [services = std::move(services), handler](RequestContext& ctx) { return handler(services, ctx); };
}

struct RouteOptions {
    bool admin = false;   // behind the admin check
    bool direct = false;  // outside the outer layer (no access-log entry)
};

class Router {
public:
    void add(listener::http::verb method, const std::string& pattern, RouteHandler handler, RouteOptions options = {});
    // One handler for every method of the path, extension methods included.
    void add_any_method(const std::string& pattern, RouteHandler handler, RouteOptions options = {});
    // Whether some route is registered at exactly this pattern (parameter
    // names aside).
    bool has_pattern(const std::string& pattern) const;
    void set_fallback(RouteHandler handler) { fallback_ = std::move(handler); }
    // Wraps every request (routes and fallback): the outermost layer.
    using Layer = std::function<boost::asio::awaitable<listener::HttpResponse>(RequestContext&, const RouteHandler& next)>;
    void set_outer_layer(Layer layer) { outer_ = std::move(layer); }
    void set_admin_layer(Layer layer) { admin_ = std::move(layer); }
    // Checks every request before it is routed, inside the outer layer and
    // for the routes outside it too.
    void set_guard_layer(Layer layer) { guard_ = std::move(layer); }
    // The proxies whose forwarding headers name a request's client.
    void set_trusted_proxies(listener::TrustedProxies proxies) { proxies_ = std::move(proxies); }

    boost::asio::awaitable<listener::HttpResponse> handle(listener::HttpRequest request, listener::ConnectionInfo connection) const;

    // The path of a request target without its query, split into segments.
    static std::vector<std::string> split_path(std::string_view target);

private:
    struct Entry {
        RouteHandler handler;
        RouteOptions options;
    };
    struct Node {
        std::map<std::string, std::unique_ptr<Node>> literals;
        std::unique_ptr<Node> param;
        std::string param_name;
        std::map<listener::http::verb, Entry> methods;
        std::optional<Entry> any_method;
        bool empty() const { return methods.empty() && !any_method; }
    };
    Node& node_for(const std::string& pattern);
    // The entry for the request's method at the matched node, or nothing.
    static const Entry* entry_for(const Node& node, listener::http::verb method);
    const Node* match(const Node& node, const std::vector<std::string>& segments, std::size_t i,
                      std::map<std::string, std::string>& params) const;
    boost::asio::awaitable<listener::HttpResponse> route(RequestContext& ctx) const;
    boost::asio::awaitable<listener::HttpResponse> guarded_route(RequestContext& ctx) const;
    bool routes_directly(RequestContext& ctx) const;

    Node root_;
    bool has_direct_ = false;  // some route is outside the outer layer
    RouteHandler fallback_;
    Layer outer_;
    Layer admin_;
    Layer guard_;
    listener::TrustedProxies proxies_;
};

// The headers every answer gets from how its request came and what it is:
// `Strict-Transport-Security` over TLS; on an event stream (or any body sent
// as it is made) `X-Accel-Buffering: no`, and `Cache-Control: no-cache` on
// an event stream that names none, so that a proxy in front passes it on as
// it comes.
void add_transport_headers(listener::HttpResponse& res, const listener::ClientAddress& client);

// The HSTS value: a year, this host only.
inline constexpr std::string_view kStrictTransportSecurity = "max-age=31536000";

// JSON answers: a JSON value's compact text, or a text already made.
listener::HttpResponse json_response(http::status status, const corvane::Json& body);
listener::HttpResponse json_text_response(http::status status, std::string body);
// A declared record as the answer: the text of its JSON value, written
// straight from the record (an answer may list rows by the ten thousand).
template <corvane::config::DescribedStruct T>
listener::HttpResponse json_response(http::status status, const T& body) {
    return json_text_response(status, corvane::config::json_text(body));
}
// {"error": {"code": N, "message": M, "type": T}}
listener::HttpResponse json_error(http::status status, const std::string& message, const std::string& type);

}  // namespace brenlow::server
