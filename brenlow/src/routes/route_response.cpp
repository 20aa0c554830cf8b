#include "brenlow/routes/route_response.hpp"

#include "corvane/util/text.hpp"

namespace brenlow::routes {

namespace http = listener::http;

namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";
// Longer names or values do not fit the HTTP layer's header fields.
constexpr std::size_t kMaxHeaderPart = 65000;

bool is_header_value(std::string_view value) {
    if (value.size() > kMaxHeaderPart) return false;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

bool is_header_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxHeaderPart) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

RoutedResponse text_answer(unsigned status, std::string body) {
    RoutedResponse out;
    out.response.status = static_cast<http::status>(status);
    out.response.headers.set(http::field::content_type, kTextType);
    out.response.body = std::move(body);
    return out;
}

RoutedResponse into_http_response(corvane::route::HandlerResponse response, const std::string& route,
                                  const std::string& scope) {
    RoutedResponse out;
    auto& res = out.response;
    std::string_view default_type;
    if (auto* json = std::get_if<corvane::Json>(&response.body)) {
        res.body = corvane::to_json_text(*json);
        default_type = "application/json";
    } else if (auto* text = std::get_if<std::string>(&response.body)) {
        res.body = std::move(*text);
        default_type = kTextType;
    }
    res.status = static_cast<http::status>(response.status);
    bool names_type = false;
    for (const auto& [name, value] : response.headers) {
        if (corvane::util::ascii_iequals(name, "content-type")) names_type = true;
        if (is_header_name(name) && is_header_value(value)) res.headers.insert(name, value);
    }
    if (!names_type && !default_type.empty()) res.headers.set(http::field::content_type, default_type);
    out.route_info = server::RouteInfo{route, scope};
    return out;
}

}  // namespace brenlow::routes
