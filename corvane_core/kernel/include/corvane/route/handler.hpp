#pragma once
// Calling a script route's handler(request) and reading what it returned.
// Nothing here knows the server: the route harness calls it too.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/route/loaded_route.hpp"
#include "corvane/script_engine/context.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::route {

struct HandlerResponse {
    struct NoBody {};
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::variant<NoBody, std::string, Json> body;               // none, a text, or JSON
};

// What a handler's return value answers: null is 200 without a body; a text
// is a text body; a boolean, number or array a JSON body; an object is an
// envelope with the optional keys `status` (an integer from 100 to 599,
// else 200), `headers` (an object: name -> text, other values as their
// compact JSON) and `body` (null: none; a text; any other value as JSON).
HandlerResponse handler_response(Json value);

// Runs "handler" with the request object on the calling thread and reads
// its result. The script engine's error text on failure, also for a result
// nested too deeply to be handled safely on this thread.
Result<HandlerResponse, std::string> call_handler(const HttpRoute& route, Json request,
                                                  script_engine::ScriptCallContext context);

}  // namespace corvane::route
