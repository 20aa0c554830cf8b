/*
 * Mounts plug-in routes on the router and carries requests over the plug-in's binary interface.
 * mount_plugin_routes skips unusable routes with a warning and wraps the rest according to their
 * access mode. On a request, proxy_to_plugin gathers its parts into RequestParts, call lends them
 * to the plug-in as pointer and length views inside run_blocking, and the answer is checked before
 * it becomes the response. A standard exception or an unusable answer ends as a bare 500.
 */
#include "brenlow/plugin/routes.hpp"

#include <algorithm>
#include <cstddef>
#include <map>

#include "brenlow/identity/env_bearer.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::plugin {

using boost::asio::awaitable;
using corvane::plugin_host::PluginRoute;
using listener::HttpResponse;

// The records that cross the plug-in boundary in a route call (x86-64 System V).
static_assert(sizeof(AbiStr) == 16 && offsetof(AbiStr, ptr) == 0 && offsetof(AbiStr, len) == 8);
// Three 16-byte texts fill bytes 0 to 47 and the headers pointer 48 to 55. The 4-byte header_count
// ends at 60, and 4 bytes of padding align body to 64, so the record ends at 80.
static_assert(sizeof(AbiRouteRequest) == 80 && offsetof(AbiRouteRequest, second) == 16 &&
              offsetof(AbiRouteRequest, third) == 32 && offsetof(AbiRouteRequest, headers) == 48 &&
              offsetof(AbiRouteRequest, header_count) == 56 && offsetof(AbiRouteRequest, body) == 64);
static_assert(sizeof(AbiRouteResponse) == 40 && offsetof(AbiRouteResponse, status) == 0);

namespace {

constexpr std::uint32_t kPublic = 0;
constexpr std::uint32_t kInboundToken = 1;
constexpr std::uint32_t kAdmin = 2;

// Stricter than valid_header_value: bytes from 0x80 up fail here too, so only printable ASCII and
// tab pass.
bool header_safe(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// A content type the response may carry: no control byte but tab, no DEL.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // The cast matters: where char is signed, 0xE9 would be negative and count as a control
        // byte.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

AbiStr view(std::string_view text) {
    return AbiStr{reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint64_t>(text.size())};
}

HttpResponse failed() {
    HttpResponse res;
    res.status = listener::http::status::internal_server_error;
    return res;
}

// The parts of a request a plug-in sees, owned for the call.
struct RequestParts {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::string> headers;
    std::string body;
};

// parts must outlive the call, as the request holds only views of it. The headers are a flat list
// of names and values in turn, so header_count counts texts, not pairs: two headers give 4.
corvane::plugin_host::RouteResponse call(const PluginRoute& route, const RequestParts& parts) {
    std::vector<AbiStr> headers;
    headers.reserve(parts.headers.size());
    for (const auto& text : parts.headers) headers.push_back(view(text));
    AbiRouteRequest request{};
    request.first = view(parts.method);
    request.second = view(parts.path);
    request.third = view(parts.query);
    request.headers = headers.empty() ? nullptr : headers.data();
    request.header_count = static_cast<std::uint32_t>(headers.size());
    request.body = view(parts.body);
    return corvane::plugin_host::PluginRegistry::call_route(route, request);
}

// An empty result means the route can be mounted. Emptiness of the path is tested before front,
// which needs a character.
std::string_view mount_refusal(const server::Router& router, const PluginRoute& route) {
    if (route.path.empty() || route.path.front() != '/') return "plugin route path must begin with /";
    if (route.access != kPublic && route.access != kInboundToken && route.access != kAdmin)
        return "plugin route has an unknown authorisation mode";
    if (router.has_pattern(route.path)) return "plugin route path is taken already";
    return {};
}

}  // namespace

// Groups values by lower-cased name, with names in order of first appearance: X-A: 1, Accept: b,
// x-a: 2 become x-a, 1, x-a, 2, accept, b. A value that fails header_safe is passed on as empty
// text, so the plug-in still sees that the header was there.
std::vector<std::string> plugin_header_texts(const server::Headers& headers) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> values;
    for (const auto& field : headers) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string_view value(field.value().data(), field.value().size());
        auto [it, fresh] = values.try_emplace(name);
        if (fresh) order.push_back(name);
        it->second.emplace_back(header_safe(value) ? value : std::string_view{});
    }
    std::vector<std::string> out;
    for (const auto& name : order)
        for (auto& value : values[name]) {
            out.push_back(name);
            out.push_back(std::move(value));
        }
    return out;
}

awaitable<HttpResponse> proxy_to_plugin(const PluginRoute& route, server::RequestContext& ctx) {
    RequestParts parts;
    parts.method = std::string(ctx.request.method_string());
    const std::string_view target(ctx.request.target().data(), ctx.request.target().size());
    const auto question = target.find('?');
    // For /a?b=1 this gives /a, and b=1 as the query; without a question mark substr takes the
    // whole target.
    parts.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) parts.query = std::string(target.substr(question + 1));
    parts.headers = plugin_header_texts(ctx.request.base());
    parts.body = std::move(ctx.request.body());

    // The copy of the route keeps its library loaded through the call.
    std::optional<corvane::plugin_host::RouteResponse> answer;
    try {
        auto forward = [route, parts = std::move(parts)] { return call(route, parts); };
        answer = co_await server::run_blocking(std::move(forward));
    } catch (const std::exception&) {
        co_return failed();
    }
    // The status must have three digits and the content type must fit a header before either
    // shapes the response.
    if (answer->status < 100 || answer->status > 999 || !valid_header_value(answer->content_type)) co_return failed();
    HttpResponse res;
    res.status = static_cast<listener::http::status>(answer->status);
    if (!answer->content_type.empty()) res.headers.set(listener::http::field::content_type, answer->content_type);
    res.body = std::move(answer->body);
    co_return res;
}

void mount_plugin_routes(server::Router& router, const std::vector<PluginRoute>& routes,
                         std::shared_ptr<const plugin::Services> services) {
    for (const auto& route : routes) {
        if (auto refusal = mount_refusal(router, route); !refusal.empty()) {
            corvane::log::warn(kLogTarget, std::string(refusal),
                               {{"plugin", route.name}, {"path", route.path}, {"mode", route.access}});
            continue;
        }
        // The handler keeps its own copy of the route, because proxy_to_plugin takes it by
        // reference and runs long after this loop.
        server::RouteHandler handler = [route](server::RequestContext& ctx) { return proxy_to_plugin(route, ctx); };
        if (route.access == kInboundToken) {
            handler = [route, services](server::RequestContext& ctx) -> awaitable<HttpResponse> {
                // The token is checked first, so a refused request never reaches the plug-in.
                if (!identity::env_bearer_admits(ctx, services->inbound.token_env))
                    co_return identity::unauthorized_body();
                co_return co_await proxy_to_plugin(route, ctx);
            };
        }
        server::RouteOptions options;
        // Admin access is left to the router through this flag; a public route gets no check here.
        options.admin = route.access == kAdmin;
        options.direct = true;
        router.add_any_method(route.path, std::move(handler), options);
    }
}

}  // namespace brenlow::plugin
