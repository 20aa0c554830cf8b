/*
 * Keeps the routes in a tree with one node per path segment and carries each request through it.
 * handle builds the context, then passes it through outer_, guard_ and route, where match picks
 * the node and entry_for the handler. Direct routes skip outer_ but not guard_. On the way back
 * handle trims HEAD answers and adds the transport headers. Serving does not change the tree; add
 * and add_any_method do.
 */
#include "brenlow/server/router.hpp"

#include <algorithm>

#include "corvane/route/codec.hpp"

namespace brenlow::server {

namespace {

template <class Methods>
std::string allow_header(const Methods& methods) {
    std::vector<std::string> names;
    for (const auto& [verb, entry] : methods) {
        names.emplace_back(http::to_string(verb));
        // entry_for answers HEAD from the GET entry, so HEAD is listed too: GET and POST give
        // "GET, HEAD, POST".
        if (verb == http::verb::get && !methods.count(http::verb::head)) names.emplace_back("HEAD");
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

Principal RequestContext::principal_or_anonymous() const {
    return principal.value_or(Principal{"anonymous", std::nullopt});
}

listener::HttpResponse json_response(http::status status, const corvane::Json& body) {
    return json_text_response(status, corvane::to_json_text(body));
}

listener::HttpResponse json_text_response(http::status status, std::string body) {
    listener::HttpResponse res;
    res.status = status;
    res.headers.set(http::field::content_type, "application/json");
    res.body = std::move(body);
    return res;
}

listener::HttpResponse json_error(http::status status, const std::string& message, const std::string& type) {
    return json_response(status, ApiErrorBody{{static_cast<unsigned>(status), message, type}});
}

// `/a/b?x=1` gives "a", "b", while `/a/` gives "a" and an empty segment, so a trailing slash makes
// a different path. An empty path and "/" both give no segments, which is the root node. Segments
// stay percent-encoded here; match decodes them later, so that an encoded slash does not split
// one.
std::vector<std::string> Router::split_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    if (path.empty() || path == "/") return segments;
    if (path.front() == '/') path.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        segments.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

Router::Node& Router::node_for(const std::string& pattern) {
    Node* node = &root_;
    for (const auto& segment : split_path(pattern)) {
        if (!segment.empty() && segment.front() == ':') {
            // A node has a single parameter child, named by the first pattern that creates it.
            // Patterns that share this position must use the same name: after `/a/:id`, a pattern
            // `/a/:key/x` would still fill "id".
            if (!node->param) {
                node->param = std::make_unique<Node>();
                node->param_name = segment.substr(1);
            }
            node = node->param.get();
        } else {
            auto& next = node->literals[segment];
            if (!next) next = std::make_unique<Node>();
            node = next.get();
        }
    }
    return *node;
}

void Router::add(http::verb method, const std::string& pattern, RouteHandler handler, RouteOptions options) {
    // Only ever switched on: it lets routes_directly skip the tree walk while no direct route
    // exists.
    has_direct_ = has_direct_ || options.direct;
    // Adding the same method and pattern again replaces the earlier entry.
    node_for(pattern).methods[method] = Entry{std::move(handler), options};
}

void Router::add_any_method(const std::string& pattern, RouteHandler handler, RouteOptions options) {
    has_direct_ = has_direct_ || options.direct;
    node_for(pattern).any_method = Entry{std::move(handler), options};
}

bool Router::has_pattern(const std::string& pattern) const {
    // Walks like node_for but creates nothing. Parameter names are not compared, so `/a/:x` is
    // found where `/a/:id` was added.
    const Node* node = &root_;
    for (const auto& segment : split_path(pattern)) {
        if (!segment.empty() && segment.front() == ':') {
            node = node->param.get();
        } else {
            auto it = node->literals.find(segment);
            node = it == node->literals.end() ? nullptr : it->second.get();
        }
        if (!node) return false;
    }
    return !node->empty();
}

const Router::Entry* Router::entry_for(const Node& node, http::verb method) {
    // An any-method entry comes before the entries for single methods on the same node.
    if (node.any_method) return &*node.any_method;
    auto it = node.methods.find(method);
    // HEAD falls back to GET only when it has no entry of its own; handle removes the body
    // afterwards.
    if (it == node.methods.end() && method == http::verb::head) it = node.methods.find(http::verb::get);
    return it == node.methods.end() ? nullptr : &it->second;
}

const Router::Node* Router::match(const Node& node, const std::vector<std::string>& segments, std::size_t i,
                                  std::map<std::string, std::string>& params) const {
    // Reaching a node is not enough: an empty one gives no match, and the callers above go on to
    // their other branches.
    if (i == segments.size()) return node.empty() ? nullptr : &node;
    // A literal is tried before the parameter, but a dead end further down returns here. With
    // `/a/b/d` and `/a/:x/c`, the path `/a/b/c` first follows "b", fails at "c", and then matches
    // with x = "b".
    if (auto it = node.literals.find(corvane::route::url_decode(segments[i])); it != node.literals.end())
        if (const Node* found = match(*it->second, segments, i + 1, params)) return found;
    // An empty segment never fills a parameter, so `/a/` does not match `/a/:id`.
    if (node.param && !segments[i].empty()) {
        params[node.param_name] = corvane::route::url_decode(segments[i]);
        if (const Node* found = match(*node.param, segments, i + 1, params)) return found;
        // Undone so that a branch that failed leaves no parameter behind for the handler of
        // another.
        params.erase(node.param_name);
    }
    return nullptr;
}

boost::asio::awaitable<listener::HttpResponse> Router::route(RequestContext& ctx) const {
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    const Node* node = match(root_, split_path(target), 0, ctx.params);
    if (!node) {
        if (fallback_) co_return co_await fallback_(ctx);
        co_return json_error(http::status::not_found, "not found", "not_found");
    }
    const Entry* found = entry_for(*node, ctx.request.method());
    // The path exists but not for this method, which is a 405 with the allowed methods. The
    // fallback above is for unknown paths only.
    if (!found) {
        listener::HttpResponse res = json_error(http::status::method_not_allowed, "method not allowed", "invalid_request_error");
        res.headers.set(http::field::allow, allow_header(node->methods));
        co_return res;
    }
    const Entry& entry = *found;
    if (entry.options.admin && admin_) co_return co_await admin_(ctx, entry.handler);
    co_return co_await entry.handler(ctx);
}

boost::asio::awaitable<listener::HttpResponse> Router::guarded_route(RequestContext& ctx) const {
    if (!guard_) co_return co_await route(ctx);
    // A named local lives in the coroutine frame, so it stays valid while guard_ is suspended,
    // even if guard_ holds it by reference.
    const RouteHandler next = [this](RequestContext& c) { return route(c); };
    co_return co_await guard_(ctx, next);
}

bool Router::routes_directly(RequestContext& ctx) const {
    if (!has_direct_) return false;
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    // Scratch parameters: this walk only looks at the options, and ctx.params is left for route to
    // fill.
    std::map<std::string, std::string> params;
    const Node* node = match(root_, split_path(target), 0, params);
    if (!node) return false;
    const Entry* entry = entry_for(*node, ctx.request.method());
    return entry && entry->options.direct;
}

void add_transport_headers(listener::HttpResponse& res, const listener::ClientAddress& client) {
    if (client.tls && res.headers.find(http::field::strict_transport_security) == res.headers.end())
        res.headers.set(http::field::strict_transport_security, kStrictTransportSecurity);
    const auto type = res.headers.find(http::field::content_type);
    // Compares the first 17 characters, the length of "text/event-stream", so a suffix such as ";
    // charset=utf-8" does not matter.
    const bool event_stream =
        type != res.headers.end() &&
        boost::beast::iequals(std::string_view(type->value().data(), type->value().size()).substr(0, 17),
                              "text/event-stream");
    if (!event_stream && !res.stream) return;
    // Any streamed answer asks proxies not to buffer it; the cache header below is for event
    // streams alone and yields to one the handler set.
    res.headers.set("x-accel-buffering", "no");
    if (event_stream && res.headers.find(http::field::cache_control) == res.headers.end())
        res.headers.set(http::field::cache_control, "no-cache");
}

boost::asio::awaitable<listener::HttpResponse> Router::handle(listener::HttpRequest request, listener::ConnectionInfo connection) const {
    RequestContext ctx{std::move(request), connection, {}, {}, std::nullopt, std::nullopt};
    // Filled in before any wrapper or handler runs, since they share this context.
    ctx.client = listener::client_address(ctx.request, ctx.connection, proxies_);
    const bool head = ctx.request.method() == http::verb::head;
    listener::HttpResponse res;
    if (outer_ && !routes_directly(ctx)) {
        RouteHandler inner = [this](RequestContext& c) { return guarded_route(c); };
        res = co_await outer_(ctx, inner);
    } else {
        res = co_await guarded_route(ctx);
    }
    if (head && !res.stream) {
        // Headers of the GET answer, without its body.
        const std::string length = std::to_string(res.body.size());
        // The length has to be taken before the body is cleared, or HEAD would announce 0 bytes.
        // Streamed answers have no known size and are left alone.
        if (res.headers[http::field::content_length] != length) res.headers.set(http::field::content_length, length);
        res.body.clear();
    }
    add_transport_headers(res, ctx.client);
    co_return res;
}

}  // namespace brenlow::server
