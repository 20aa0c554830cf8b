/*
 * Translates between the listener's HTTP types and the plain types of the handlers and of the body
 * reader. read_json_value shows the whole path: content type and bytes go in, and a rejection
 * comes out as a response ready to send.
 */
#include "brenlow/server/request_body.hpp"

#include "brenlow/server/types.hpp"

namespace brenlow::server {

listener::HttpResponse to_response(const HandlerReply& reply) {
    listener::HttpResponse res;
    res.status = static_cast<http::status>(reply.status);
    if (!reply.content_type.empty()) res.headers.set(http::field::content_type, reply.content_type);
    // Inserted rather than set, so a reply can carry several headers of one name, such as
    // set-cookie.
    for (const auto& [name, value] : reply.headers) res.headers.insert(name, value);
    res.body = reply.body;
    return res;
}

std::optional<std::string_view> content_type_of(const RequestContext& ctx) {
    return first_header(ctx.request.base(), "content-type");
}

corvane::api::ReceivedBody received_body(const RequestContext& ctx) {
    const auto& bytes = ctx.request.body();
    corvane::api::ReceivedBody received = corvane::api::ReceivedBody::complete(bytes);
    // The bytes are already in memory here, and the limit is applied by marking the outcome. A
    // body of exactly kBodyLimit bytes still passes.
    if (bytes.size() > corvane::api::kBodyLimit) received.outcome = corvane::api::ReceivedBody::Outcome::TooLarge;
    return received;
}

listener::HttpResponse rejection_response(const corvane::api::BodyRejection& rejection) {
    listener::HttpResponse res;
    res.status = static_cast<http::status>(rejection.status);
    res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body = rejection.message;
    return res;
}

corvane::Result<corvane::Json, listener::HttpResponse> read_json_value(const RequestContext& ctx) {
    auto read = corvane::api::read_json_value_body(content_type_of(ctx), received_body(ctx));
    // The reader's own status and message are kept, so callers need not tell the kinds of failure
    // apart.
    if (!read) return corvane::Err{rejection_response(read.error())};
    return std::move(*read);
}

}  // namespace brenlow::server
