#include "brenlow/routes/static_answer.hpp"

#include "corvane/util/text.hpp"

namespace brenlow::routes {

namespace http = listener::http;

std::optional<std::string> rest_param(const corvane::route::ParamMap& params) {
    auto it = params.find("rest");
    if (it == params.end()) return std::nullopt;
    return it->second;
}

std::string cache_control_value(std::uint64_t seconds) { return "public, max-age=" + std::to_string(seconds); }

bool is_head(std::string_view method) { return corvane::util::ascii_iequals(method, "head"); }

RoutedResponse static_answer(const corvane::route::StaticRoute& route, const corvane::route::ParamMap& params,
                             std::string_view method, const std::string& scope) {
    auto rest = rest_param(params);
    if (!rest) return text_answer(404, "not found");
    auto file = corvane::route::resolve_static_file(route, *rest);
    if (!file) return text_answer(404, "not found");
    RoutedResponse out;
    out.response.status = http::status::ok;
    out.response.headers.set(http::field::content_type, file->content_type);
    if (route.cache_ttl_secs != 0)
        out.response.headers.set(http::field::cache_control, cache_control_value(route.cache_ttl_secs));
    // A HEAD request (the method exactly so) loses its body in the router,
    // which then reports the file's length.
    if (!is_head(method) || method == "HEAD") out.response.body = std::move(file->bytes);
    out.route_info = server::RouteInfo{route.name, scope};
    return out;
}

}  // namespace brenlow::routes
