#pragma once
// The request object a script route's handler(request) receives. Nothing
// here reads the server state, so the route harness builds it the same way.
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/server/types.hpp"
#include "corvane/route/path_pattern.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::routes {

struct RouteRequest {
    std::string method;  // as sent
    std::string target;  // the request target, path and query
    server::Headers headers;
    std::string body;    // the raw bytes
    corvane::route::ParamMap params;
    std::optional<std::string> user_id;  // the canonical web user, for routes with auth user
};

// The path of a request target as received (escapes kept), "/" when it has none.
std::string request_path(std::string_view target);

// {body, config, headers, json, method, params, path, query, user, user_id}:
// the body as UTF-8 text (invalid sequences replaced) and parsed as JSON
// (null when it is none), the headers by lower-case name (values that are
// not visible ASCII left out, the last of a repeated one kept), the query
// form-decoded (the last of a repeated name kept). Fails for a JSON body
// nested deeper than a script call on this thread can take.
corvane::Result<corvane::Json, std::string> build_request_object(const RouteRequest& request,
                                                                 const corvane::Json& config);

}  // namespace brenlow::routes
