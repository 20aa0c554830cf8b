#pragma once
// The HTTP API: every route of the admin and public halves, the access log
// around them and the handlers of this build.
#include <memory>
#include <optional>

#include "brenlow/router.hpp"
#include "corvane/api/json_body.hpp"

namespace brenlow::server {

// The router with every route; routes whose subsystem is not part of this
// build answer 501.
std::shared_ptr<const Router> build_router();

// A handler's reply as a response.
HttpResponse to_response(const HandlerReply& reply);

// The request's body read as T by the JSON body step, or the rejection as
// the response to send.
template <class T>
corvane::Result<T, HttpResponse> read_body(const RequestContext& ctx) {
    auto ct = first_header(ctx.request.base(), "content-type");
    const auto& bytes = ctx.request.body();
    corvane::api::ReceivedBody received = corvane::api::ReceivedBody::complete(bytes);
    if (bytes.size() > corvane::api::kBodyLimit) received.outcome = corvane::api::ReceivedBody::Outcome::TooLarge;
    auto read = corvane::api::read_json_body<T>(ct, received);
    if (!read) {
        HttpResponse res;
        res.status = static_cast<http::status>(read.error().status);
        res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body = read.error().message;
        return corvane::Err{std::move(res)};
    }
    return std::move(*read);
}

corvane::Result<corvane::Json, HttpResponse> read_json_value(const RequestContext& ctx);

// GET /v1/models.
boost::asio::awaitable<HttpResponse> list_models(RequestContext& ctx);

}  // namespace brenlow::server
