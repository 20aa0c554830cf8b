// HTTP functions: the arguments become one request of the shared host operation.
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {
namespace {

constexpr std::uint64_t kDefaultTimeoutSecs = 30;

std::uint64_t timeout_secs(std::int64_t t) { return t < 1 ? 1 : static_cast<std::uint64_t>(t); }

// The map's entries in key order; values other than text in their display form.
std::vector<std::pair<std::string, std::string>> headers_of(const Value& map) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : *map.as<Value::Map>()) {
        const Value& v = interp::flatten_shared(value);
        out.emplace_back(name, v.is<std::string>() ? *v.as<std::string>() : interp::to_display(v));
    }
    return out;
}

// The option after the content type: a time-out or a headers map.
void read_option(const Value& v, HttpRequestArgs& req) {
    if (const auto* t = v.as<std::int64_t>()) req.timeout_secs = timeout_secs(*t);
    else if (v.is<Value::Map>()) req.headers = headers_of(v);
}

NativeResult send(HttpRequestArgs req) { return json_to_value(host_http_request(std::move(req))); }

}  // namespace

NativeResult http_get(NativeContext&, Args a) {
    HttpRequestArgs req;
    req.method = "GET";
    req.url = text(a, 0);
    req.timeout_secs = kDefaultTimeoutSecs;
    if (a.size() > 1) req.timeout_secs = timeout_secs(integer(a, 1));
    if (a.size() > 2) req.headers = headers_of(*a[2]);
    return send(std::move(req));
}

// (url, body [, content type [, time-out | headers]])
NativeResult http_with_body(const std::string& method, Args a) {
    HttpRequestArgs req;
    req.method = method;
    req.url = text(a, 0);
    req.body = text(a, 1);
    req.timeout_secs = kDefaultTimeoutSecs;
    if (a.size() > 2) req.content_type = text(a, 2);
    if (a.size() > 3) read_option(*a[3], req);
    return send(std::move(req));
}

// (method, url [, body [, content type [, time-out | headers]]]); no body given sends an empty one.
NativeResult http_any(NativeContext&, Args a) {
    HttpRequestArgs req;
    req.method = text(a, 0);
    req.url = text(a, 1);
    req.body = a.size() > 2 ? text(a, 2) : std::string();
    req.timeout_secs = kDefaultTimeoutSecs;
    if (a.size() > 3) req.content_type = text(a, 3);
    if (a.size() > 4) read_option(*a[4], req);
    return send(std::move(req));
}

}  // namespace corvane::script_engine::rhai::natives
