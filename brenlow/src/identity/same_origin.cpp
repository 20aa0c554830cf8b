/*
 * Refuses state-changing requests that carry a live login cookie but come from a page of another
 * origin. from_own_origin judges the browser's Sec-Fetch-Site header or, without it, compares
 * Origin with the origin that own_origin derives from the connection and host headers.
 * refuse_foreign_cookie_use wraps a route handler and either answers 403 or passes the request on.
 * Both sides of the comparison go through origin_text, so case and default ports do not matter.
 */
#include "brenlow/identity/same_origin.hpp"

#include <boost/beast/core/string.hpp>
#include <string_view>

#include "brenlow/identity/login.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/log/log.hpp"
#include "identity/trim_space_tab.hpp"

namespace brenlow::identity {

using listener::HttpResponse;
namespace http = listener::http;

namespace {

// How much of a refused request's Origin the log keeps.
constexpr std::size_t kLoggedOriginBytes = 256;

// The first element of a header that a proxy may have written as a list.
std::optional<std::string_view> first_element(const server::Headers& headers, std::string_view name) {
    auto value = server::visible_header(headers, name);
    if (!value) return std::nullopt;
    // "front, back" gives "front"; without a comma, find returns npos and substr keeps the whole
    // value. The result is a view into the headers and must not outlive them.
    const std::string_view first = trim_space_tab(value->substr(0, value->find(',')));
    if (first.empty()) return std::nullopt;
    return first;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "scheme://authority" in lower case, the scheme's default port left out.
std::string origin_text(std::string_view scheme, std::string_view authority) {
    const std::string lowered_scheme = lower(scheme);
    const std::string lowered = lower(authority);
    const std::string_view default_port = lowered_scheme == "https" ? ":443" : lowered_scheme == "http" ? ":80" : "";
    std::string_view kept = lowered;
    if (!default_port.empty() && kept.size() > default_port.size() && kept.ends_with(default_port))
        kept.remove_suffix(default_port.size());
    std::string origin;
    origin.reserve(lowered_scheme.size() + 3 + kept.size());
    origin.append(lowered_scheme).append("://").append(kept);
    return origin;
}

// An authority a browser could have sent: no user part, path, space or control.
bool plain_authority(std::string_view authority) {
    if (authority.empty()) return false;
    for (char c : authority)
        if (c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || c == ' ' || c == '\t') return false;
    return true;
}

}  // namespace

std::optional<std::string> own_origin(const server::Headers& headers, const listener::ClientAddress& client) {
    const std::string_view scheme = client.tls ? "https" : "http";
    std::optional<std::string_view> host;
    // X-Forwarded-Host counts only behind a trusted proxy, because a direct client could write
    // anything there. Host is the fallback when it is absent or empty, but not when it fails
    // plain_authority: then there is no own origin.
    if (client.via_trusted_proxy) host = first_element(headers, "x-forwarded-host");
    if (!host) host = first_element(headers, "host");
    if (!host || !plain_authority(*host)) return std::nullopt;
    return origin_text(scheme, *host);
}

bool from_own_origin(const server::Headers& headers, const listener::ClientAddress& client) {
    // Presence is tested on the raw headers, so a Sec-Fetch-Site that visible_header cannot return
    // is refused instead of being taken as absent. Values such as "same-site", "cross-site" and
    // "none" are refused too, without a look at Origin.
    if (headers.find("sec-fetch-site") != headers.end()) {
        auto site = server::visible_header(headers, "sec-fetch-site");
        return site && boost::beast::iequals(trim_space_tab(*site), "same-origin");
    }
    auto origin = server::visible_header(headers, "origin");
    // With neither header there is no evidence of the origin, and the answer is no.
    if (!origin) return false;
    const std::string_view text = trim_space_tab(*origin);
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return false;  // "null" and the like
    const std::string_view authority = text.substr(separator + 3);
    if (!plain_authority(authority)) return false;
    auto own = own_origin(headers, client);
    return own && *own == origin_text(text.substr(0, separator), authority);
}

bool changes_state(http::verb method) {
    // Methods not named here, including unknown ones, count as changing state and are checked.
    return method != http::verb::get && method != http::verb::head && method != http::verb::options &&
           method != http::verb::trace;
}

// ctx and next are held by reference across the suspension, so the caller must keep both alive
// until the awaitable completes.
boost::asio::awaitable<HttpResponse> refuse_foreign_cookie_use(std::shared_ptr<const identity::Access> access,
                                                               server::RequestContext& ctx,
                                                               const server::RouteHandler& next) {
    const auto& request = ctx.request;
    if (changes_state(request.method()) && !from_own_origin(request.base(), ctx.client)) {
        const auto token = server::session_cookie_token(request.base(), kSessionCookie);
        // The refusal needs a session that is still live. Without the cookie, or with an expired
        // one, the request goes on, and next decides by whatever else it carries; so clients that
        // send no browser headers and no login cookie are unaffected.
        if (token && lookup_login_session(*access->login_sessions, *token)) {
            corvane::log::warn("brenlow::server", "refused a request made with the login cookie from another origin",
                               {{"method", std::string(request.method_string())},
                                {"origin", std::string(server::visible_header(request.base(), "origin")
                                                           .value_or("")
                                                           .substr(0, kLoggedOriginBytes))}});
            co_return server::json_error(http::status::forbidden, "request from another origin refused",
                                         "authentication_error");
        }
    }
    co_return co_await next(ctx);
}

}  // namespace brenlow::identity
