// What an own transfer sends: which requests go over the client's own
// connections, and the head it writes, with the headers libcurl would send
// for the same request.
#include <boost/url/parse.hpp>
#include <algorithm>
#include <cctype>

#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"
#include "own_transfer.hpp"

namespace corvane::http::detail {

namespace {

// Decides whether exchange() may send the request a second time when a kept connection dies before
// answering. The match is by exact case, so "get" counts as a request that may be sent once only.
bool idempotent(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// The method goes into the request line as it stands, so a space or line break in it would change
// the request's shape. "GET" passes; "GET /x" fails at the space, and an empty method fails at
// once.
bool is_token(std::string_view text) {
    static constexpr std::string_view kExtras = "!#$%&'*+-.^_`|~";
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kExtras.find(c) != std::string_view::npos;
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    // Through unsigned char, because tolower() is undefined for a negative char other than EOF.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The request's head: the request line, then Host, User-Agent and Accept as
// libcurl sends them (unless the request omits them or sets its own), the
// request's headers in order, and the body's length and type.
std::string request_head(const ClientOptions& options, const Request& request, const boost::urls::url_view& url,
                         std::uint16_t default_port) {
    // True when the caller omits the header or sets it; in both cases the default must not be
    // written, or an omitted header would come back and a set one would go out twice.
    const auto own = [&](std::string_view name) {
        const auto named = [&](std::string_view other) { return util::ascii_iequals(other, name); };
        return std::any_of(request.omit_headers.begin(), request.omit_headers.end(), named) ||
               std::any_of(request.headers.begin(), request.headers.end(),
                           [&](const auto& header) { return named(header.first); });
    };
    std::string head;
    head.reserve(256 + request.url.size());
    head += request.method;
    head += ' ';
    const auto path = url.encoded_path();
    if (path.empty()) {
        head += '/';
    } else {
        head.append(path.data(), path.size());
    }
    // Asks for the query's presence, not its length, so "/a?" keeps its question mark. A fragment
    // is not written at all.
    if (url.has_query()) {
        head += '?';
        const auto query = url.encoded_query();
        head.append(query.data(), query.size());
    }
    head += " HTTP/1.1\r\n";
    if (!own("Host")) {
        head += "Host: ";
        const auto host = url.encoded_host();  // an IPv6 address in its brackets
        head.append(host.data(), host.size());
        // For https, port 8443 gives "Host: h:8443", while an explicit 443 gives plain "Host: h".
        if (url.has_port() && url.port_number() != default_port) head += ":" + std::to_string(url.port_number());
        head += "\r\n";
    }
    if (options.user_agent && !own("User-Agent")) head += "User-Agent: " + *options.user_agent + "\r\n";
    if (!own("Accept")) head += "Accept: */*\r\n";
    // Written without escaping: create() has put each pair through header_problem_text() before
    // this runs.
    for (const auto& [name, value] : request.headers) {
        head += name;
        head += value.empty() ? ":" : ": ";
        head += value;
        head += "\r\n";
    }
    // A POST, PUT or PATCH with nothing to send still says "Content-Length: 0", so the server does
    // not wait for a body. A GET with no body gets neither header.
    const bool body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                      request.method == "PATCH";
    if (body) {
        if (!own("Content-Length")) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
        if (!own("Content-Type")) head += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    // The empty line closes the head. The body is not appended here; exchange() writes it as a
    // second buffer.
    head += "\r\n";
    return head;
}

}  // namespace

// A variable that is set but empty counts as unset, so an empty https_proxy still lets all_proxy
// decide.
bool proxy_in_environment(bool tls) {
    // libcurl takes http_proxy in lower case only, the others in either.
    const auto named = [](std::string_view name) {
        auto value = platform::get_env(name);
        return value && !value->empty();
    };
    if (tls ? named("https_proxy") || named("HTTPS_PROXY") : named("http_proxy")) return true;
    return named("all_proxy") || named("ALL_PROXY");
}

// Null means the request is not one for an own transfer, which is no error. The parsed view points
// into request.url, so an owning copy is returned that outlives the request's move.
std::optional<boost::urls::url> own_url(const ClientOptions& options, const Request& request) {
    if (options.cookies || options.follow_redirects || request.multipart) return std::nullopt;
    auto url = boost::urls::parse_uri(request.url);
    if (!url || !(util::ascii_iequals(url->scheme(), "http") || util::ascii_iequals(url->scheme(), "https")))
        return std::nullopt;
    if (!url->has_authority() || url->has_userinfo() || url->encoded_host().empty()) return std::nullopt;
    // port_number() also gives 0 for a port that does not fit 16 bits, such as 70000.
    if (url->has_port() && url->port_number() == 0) return std::nullopt;
    return boost::urls::url(*url);
}

// All checks come before the transfer is made, so an Err leaves no half-built transfer behind.
Result<std::shared_ptr<OwnTransfer>, std::string> OwnTransfer::create(
    std::uint64_t id, const ClientOptions& options, const boost::urls::url& url,
    std::shared_ptr<boost::asio::ssl::context> context, Request request,
    async::UnboundedSender<HeadItem> head,
    async::UnboundedSender<BodyItem> body, std::shared_ptr<RestAllowance> rest, std::shared_ptr<BodyFlow> flow) {
    for (const auto& [name, value] : request.headers)
        if (auto problem = header_problem_text(name, value)) return Err{std::move(*problem)};
    if (!is_token(request.method)) return Err{"invalid HTTP method '" + request.method + "'"};
    const bool tls = util::ascii_iequals(url.scheme(), "https");
    const std::uint16_t default_port = tls ? 443 : 80;
    if (tls && !context) return Err{std::string("no TLS context for an https:// request")};
    // Built before the request is moved into the transfer; below that move only t->request_ may be
    // read.
    std::string text = request_head(options, request, url, default_port);
    std::shared_ptr<OwnTransfer> t(
        new OwnTransfer(id, std::move(request), std::move(head),
                          BodyOutlet(std::move(body), std::move(rest), std::move(flow), options.max_body_bytes)));
    t->request_head_ = std::move(text);
    // Without brackets, so "[::1]" becomes "::1", which connect() can parse as an address.
    t->host_ = url.host_type() == boost::urls::host_type::ipv6 ? url.host_ipv6_address().to_string()
                                                                : std::string(url.host());
    t->port_ = url.has_port() ? url.port_number() : default_port;
    t->origin_ = (tls ? "https://" : "http://") + lower(url.encoded_host_address()) + ":" + std::to_string(t->port_);
    t->tls_ = std::move(context);
    t->insecure_ = options.insecure;
    // Only a handshake can set refused_, so only a TLS transfer needs the options for hand_over().
    if (tls) t->options_ = options;
    t->connect_to_ = options.connect_to;
    t->idempotent_ = idempotent(t->request_.method);
    t->head_only_ = t->request_.method == "HEAD";
    t->timeout_ = t->request_.timeout.value_or(options.timeout);
    t->connect_timeout_ = options.connect_timeout;
    t->idle_limit_ = options.idle_timeout;
    return t;
}

}  // namespace corvane::http::detail
