/*
 * Reads the query of a request, either as a map of all fields or as one required field. Failures
 * come back as a finished 400 response in the error side of the result, which a handler can return
 * unchanged.
 */
#include "brenlow/server/query_params.hpp"

namespace brenlow::server {

listener::HttpResponse query_rejection(const std::string& reason) {
    listener::HttpResponse res;
    res.status = http::status::bad_request;
    res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body = "Failed to deserialize query string: " + reason;
    return res;
}

corvane::Result<QueryMap, listener::HttpResponse> read_query_map(const RequestContext& ctx) {
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    auto pairs = parse_query_pairs(target);
    if (!pairs) return corvane::Err{query_rejection(pairs.error())};
    QueryMap map;
    // A repeated name keeps its last value: `a=1&a=2` yields a = 2. read_required_query_field
    // refuses such a repeat instead.
    for (auto& [name, value] : *pairs) map[std::move(name)] = std::move(value);
    return map;
}

corvane::Result<std::string, listener::HttpResponse> read_required_query_field(const RequestContext& ctx,
                                                                    std::string_view name) {
    std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    auto pairs = parse_query_pairs(target);
    if (!pairs) return corvane::Err{query_rejection(pairs.error())};
    std::optional<std::string> found;
    for (auto& [key, value] : *pairs) {
        // Other names are skipped before the duplicate test, so only a repeat of the requested
        // field is an error.
        if (key != name) continue;
        if (found) return corvane::Err{query_rejection("duplicate field `" + std::string(name) + "`")};
        found = std::move(value);
    }
    // A field given as `name=` or as a bare `name` was found with an empty value and does not
    // count as missing.
    if (!found) return corvane::Err{query_rejection("missing field `" + std::string(name) + "`")};
    return std::move(*found);
}

}  // namespace brenlow::server
