// The port-80 listener that sends every client to HTTPS.
#include <boost/beast/core/string.hpp>

#include "corvane/log/log.hpp"
#include "detail.hpp"

namespace brenlow::listener {

namespace log = corvane::log;

namespace {

// Strips spaces and tabs from both ends. The result is a view into the caller's text, so it lives
// no longer than that text; blank input gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The host= parameter of the first element of the first `forwarded` header.
std::optional<std::string> forwarded_host(const HttpRequest& request) {
    // Beast compares field names without regard to case, so "Forwarded" is found too.
    auto it = request.find("forwarded");
    if (it == request.end()) return std::nullopt;
    std::string_view value(it->value().data(), it->value().size());
    // Commas separate the elements and only the first is read: for=x;host="a.example", host=b is
    // cut to for=x;host="a.example", the pair for=x is passed over, and the result is a.example.
    value = value.substr(0, value.find(','));
    while (!value.empty()) {
        const auto semicolon = value.find(';');
        std::string_view pair = value.substr(0, semicolon);
        // After the last semicolon the rest becomes empty, which ends the loop. This must happen
        // before the continue statements below, or a skipped pair would be read again without end.
        value = semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (!boost::beast::iequals(trim(pair.substr(0, equals)), "host")) continue;
        std::string_view host = trim(pair.substr(equals + 1));
        // The size check keeps a lone quote, which is both front and back, from being taken for a
        // quoted pair.
        if (host.size() >= 2 && host.front() == '"' && host.back() == '"') host = host.substr(1, host.size() - 2);
        return std::string(host);
    }
    return std::nullopt;
}

// Copies the value out, so the result does not depend on the request. An absent header gives
// nullopt, while a present but empty one gives an empty string.
std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return std::string(it->value());
}

// The authority is unset for origin-form targets, which lets redirect_to_https tell "no host
// named" from a host.
struct Target {
    std::optional<std::string> authority;
    std::string path_and_query;
};

// Splits the request target: origin-form ("/p?q"), absolute-form
// ("http://host/p?q") or authority-form ("host:port").
Target split_target(std::string_view target) {
    Target out;
    if (target.empty() || target.front() == '/' || target == "*") {
        out.path_and_query = target.empty() ? "/" : std::string(target);
        return out;
    }
    const auto scheme_end = target.find("://");
    // With a.example:443 the whole text becomes the authority and path_and_query stays empty.
    if (scheme_end == std::string_view::npos) {
        out.authority = std::string(target);  // authority-form: no path
        return out;
    }
    std::string_view rest = target.substr(scheme_end + 3);
    // A query may follow the authority with no path between, so the authority ends at either sign.
    const auto path_start = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, path_start);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    out.authority = std::string(authority);
    std::string_view path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    // Makes the path start with a slash, so a rest of ?q=1 becomes /?q=1 and an empty rest becomes
    // a single slash.
    out.path_and_query = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    return out;
}

}  // namespace

// Looks for the host in a fixed order, and the first source present wins: the forwarded header,
// x-forwarded-host, host, then the authority in the request target. With none of them the answer
// is 400, since no location can be built. Otherwise path and query are kept: host a.example with
// target /a?b=1 leads to a.example/a?b=1 under https.
HttpResponse redirect_to_https(const HttpRequest& request) {
    std::string_view raw_target(request.target().data(), request.target().size());
    Target target = split_target(raw_target);
    std::optional<std::string> host = forwarded_host(request);
    if (!host) host = header(request, "x-forwarded-host");
    if (!host) host = header(request, "host");
    if (!host) host = target.authority;
    HttpResponse response;
    if (!host) {
        response.status = http::status::bad_request;
        response.headers.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body = "No host found in request";
        return response;
    }
    response.status = http::status::moved_permanently;
    response.headers.set(http::field::location, "https://" + *host + target.path_and_query);
    return response;
}

// Takes its parameters by value because serve_tls spawns it detached: the coroutine frame must own
// whatever it uses after the first suspension.
boost::asio::awaitable<corvane::Result<void>> serve_http_redirect(std::shared_ptr<ListenerControl> control,
                                                                  boost::asio::ip::address host,
                                                                  unsigned short port) {
    const std::string port_text = std::to_string(port);
    // An IPv6 address needs brackets so that its colons are not confused with the one before the
    // port.
    const std::string host_text = host.is_v6() ? "[" + host.to_string() + "]" : host.to_string();
    boost::asio::ip::tcp::endpoint endpoint(host, port);
    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = detail::open_listener(endpoint, control->accepting_executor(executor));
    if (!listener) {
        const std::string reason = listener.error().ec.message();
        log::error(kListenerLogTarget, "Failed to bind HTTP redirect on port " + port_text + ": " + reason);
        co_return corvane::Err{"failed to bind HTTP redirect on port " + port_text + ": " + reason};
    }
    log::info(kListenerLogTarget, "HTTP redirect listening on http://" + host_text + ":" + port_text);
    // The request is a by-value parameter and so lives in the handler's own frame, which keeps the
    // reference given to redirect_to_https valid.
    RequestHandler handler = [](HttpRequest request, ConnectionInfo) -> boost::asio::awaitable<HttpResponse> {
        co_return redirect_to_https(request);
    };
    auto served =
        co_await detail::run_listener(*listener, std::move(handler), nullptr, control, ListenerRole::Redirect);
    if (!served) {
        log::error(kListenerLogTarget, "HTTP redirect server error: " + served.error());
        co_return corvane::Err{"HTTP redirect server error: " + served.error()};
    }
    co_return served;
}

}  // namespace brenlow::listener
