#pragma once
// Types and helpers that the HTTP server's modules share: request headers,
// the caller's principal, the custom-route marker on responses and a handler's reply.
#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"

namespace brenlow::server {

namespace http = boost::beast::http;

using Headers = boost::beast::http::fields;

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

// The error answer of the API: {"error": {"code", "message", "type"}}.
struct ApiError {
    unsigned code = 0;
    std::string message;
    std::string type;
};

struct ApiErrorBody {
    ApiError error;
};

// {"error": message}
struct ErrorBody {
    std::string error;
};

}  // namespace brenlow::server

namespace corvane::config {

template <>
struct Describe<brenlow::server::ApiError> {
    using T = brenlow::server::ApiError;
    static constexpr std::string_view name = "ApiError";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(code), CORVANE_FIELD(message), CORVANE_FIELD(type)};
};

template <>
struct Describe<brenlow::server::ApiErrorBody> {
    using T = brenlow::server::ApiErrorBody;
    static constexpr std::string_view name = "ApiErrorBody";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(error)};
};

template <>
struct Describe<brenlow::server::ErrorBody> {
    using T = brenlow::server::ErrorBody;
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(error)};
};

}  // namespace corvane::config
