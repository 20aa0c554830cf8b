#pragma once
// Types and helpers that the HTTP server's modules share: request headers,
// the admin tokens and web-login users resolved at start-up, the caller's
// principal, the custom-route marker on responses and a handler's reply.
#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/identity/admin_auth.hpp"

namespace brenlow {

using Headers = boost::beast::http::fields;

// A web-login user (auth.users) is a WebUser; admin tokens are AdminToken.
using LoginUser = WebUser;

// The caller of an administration request.
struct Principal {
    std::string name;
    std::optional<std::vector<std::string>> templates;
    friend bool operator==(const Principal&, const Principal&) = default;
};

// Attached by the custom-route dispatcher to its responses: the route's
// name and its scope (the owning agent, or "global").
struct RouteInfo {
    std::string route;
    std::string scope;
    friend bool operator==(const RouteInfo&, const RouteInfo&) = default;
};

// What a handler answers: status, content type, extra headers and body.
struct HandlerReply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// True when every byte is a tab or lies in 0x20..0x7E.
bool is_visible_ascii(std::string_view value);

// The first value of a header (names compared without regard to case).
std::optional<std::string_view> first_header(const Headers& headers, std::string_view name);

// The first value of a header when it is visible ASCII (is_visible_ascii);
// nothing when the header is missing or holds another byte.
std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name);

// A JSON object {"error":{"code":..,"message":..,"type":"authentication_error"}}.
std::string authentication_error_body(unsigned code, std::string_view message);

}  // namespace brenlow
