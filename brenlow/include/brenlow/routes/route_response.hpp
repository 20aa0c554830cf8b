#pragma once
// What a custom route answers: the HTTP response and the route marker the
// access log records. Nothing here reads the server state, so the route
// harness builds its answers the same way.
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/listener/http_types.hpp"
#include "brenlow/server/types.hpp"
#include "corvane/route/handler.hpp"

namespace brenlow::routes {

struct RoutedResponse {
    listener::HttpResponse response;
    std::optional<server::RouteInfo> route_info;  // set where the answer comes from a route
};

// A plain-text answer ("text/plain; charset=utf-8") without a route marker.
RoutedResponse text_answer(unsigned status, std::string body);

// A handler's answer: a JSON body as compact text ("application/json"), a
// text body as it is ("text/plain; charset=utf-8"); the handler's headers
// in order, less those with an invalid name or a control character in the
// value; the default content type only when the handler names none.
RoutedResponse into_http_response(corvane::route::HandlerResponse response, const std::string& route,
                                  const std::string& scope);

// True for an HTTP token (RFC 9110 tchar): letters, digits and !#$%&'*+-.^_`|~.
bool is_header_name(std::string_view name);

}  // namespace brenlow::routes
