#pragma once
// A request's body read by the JSON body step, and a handler's reply as a
// response: what every handler of the API shares.
#include <optional>
#include <string_view>

#include "brenlow/server/router.hpp"
#include "corvane/api/json_body.hpp"

namespace brenlow::server {

// A handler's reply as a response.
listener::HttpResponse to_response(const HandlerReply& reply);

// What the JSON body step sees of the request: its content type and body,
// too large beyond the router's limit.
corvane::api::ReceivedBody received_body(const RequestContext& ctx);
std::optional<std::string_view> content_type_of(const RequestContext& ctx);
// A refused body as the response to send (text/plain).
listener::HttpResponse rejection_response(const corvane::api::BodyRejection& rejection);

// The request's body read as T by the JSON body step, or the rejection as
// the response to send.
template <class T>
corvane::Result<T, listener::HttpResponse> read_body(const RequestContext& ctx) {
    auto read = corvane::api::read_json_body<T>(content_type_of(ctx), received_body(ctx));
    if (!read) return corvane::Err{rejection_response(read.error())};
    return std::move(*read);
}

corvane::Result<corvane::Json, listener::HttpResponse> read_json_value(const RequestContext& ctx);

}  // namespace brenlow::server
