#pragma once
// The answer of a static route: the file that the rest of the path names
// below the route's folder, with its content type and caching header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/routes/route_response.hpp"
#include "corvane/route/static_route.hpp"

namespace brenlow::routes {

// The value bound to "rest".
std::optional<std::string> rest_param(const corvane::route::ParamMap& params);

// "public, max-age=N".
std::string cache_control_value(std::uint64_t seconds);
// The method equals "head" ignoring ASCII case.
bool is_head(std::string_view method);

// 200 with the file and the route marker, or 404 "not found" without one.
// Reads the file: call it off the I/O threads. For a HEAD request the body
// is left for the router to drop (it answers the GET's length); another
// method text that reads as head gets an empty body here.
RoutedResponse static_answer(const corvane::route::StaticRoute& route, const corvane::route::ParamMap& params,
                             std::string_view method, const std::string& scope);

}  // namespace brenlow::routes
