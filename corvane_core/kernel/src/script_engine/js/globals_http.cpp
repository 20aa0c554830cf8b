// HTTP globals: leading texts, then options read by their kind.
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "globals.hpp"

namespace corvane::script_engine::js {

// An object's own enumerable string-keyed properties as header pairs.
std::vector<std::pair<std::string, std::string>> headers_from_object(JSContext* ctx, JSValueConst obj) {
    std::vector<std::pair<std::string, std::string>> headers;
    JSPropertyEnum* props = nullptr;
    uint32_t count = 0;
    if (JS_GetOwnPropertyNames(ctx, &props, &count, obj, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return headers;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char* key = JS_AtomToCString(ctx, props[i].atom);
        JSValue value = JS_GetProperty(ctx, obj, props[i].atom);
        if (key && !JS_IsException(value)) headers.emplace_back(key, display_arg(ctx, value));
        if (!key || JS_IsException(value)) JS_FreeValue(ctx, JS_GetException(ctx));
        if (key) JS_FreeCString(ctx, key);
        JS_FreeValue(ctx, value);
        JS_FreeAtom(ctx, props[i].atom);
    }
    js_free(ctx, props);
    return headers;
}

namespace {

std::string leading_text(JSContext* ctx, int argc, JSValueConst* argv, int index) {
    if (index >= argc) return {};
    return string_value(ctx, argv[index]).value_or("");
}

// Options from `first` on: an integer sets the time-out, an object the
// headers, a string the content type (unless strings are ignored).
void read_options(JSContext* ctx, int argc, JSValueConst* argv, int first, bool strings, HttpRequestArgs& args) {
    for (int i = first; i < argc; ++i) {
        JSValueConst v = argv[i];
        if (JS_VALUE_GET_TAG(v) == JS_TAG_INT) {
            args.timeout_secs = static_cast<std::uint64_t>(std::max(JS_VALUE_GET_INT(v), 0));
        } else if (JS_IsObject(v)) {
            args.headers = headers_from_object(ctx, v);
        } else if (JS_IsString(v) && strings) {
            args.content_type = string_value(ctx, v).value_or("");
        }
    }
}

// The leading url and body, then the options (the globals with a body).
HttpRequestArgs http_call_args(JSContext* ctx, int argc, JSValueConst* argv, std::string method) {
    HttpRequestArgs args;
    args.method = std::move(method);
    args.url = leading_text(ctx, argc, argv, 0);
    args.body = leading_text(ctx, argc, argv, 1);
    read_options(ctx, argc, argv, 2, true, args);
    return args;
}

}  // namespace

namespace globals {

JSValue http_get(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    HttpRequestArgs args;
    args.method = "GET";
    args.url = leading_text(ctx, argc, argv, 0);
    read_options(ctx, argc, argv, 1, false, args);
    return json_to_js(ctx, host_http_request(std::move(args)));
}

JSValue http_post(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    return json_to_js(ctx, host_http_request(http_call_args(ctx, argc, argv, "POST")));
}

JSValue http_method(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic) {
    return json_to_js(ctx, host_http_request(http_call_args(ctx, argc, argv, http_method_name(magic))));
}

JSValue http(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    HttpRequestArgs args;
    args.method = leading_text(ctx, argc, argv, 0);
    args.url = leading_text(ctx, argc, argv, 1);
    args.body = leading_text(ctx, argc, argv, 2);
    read_options(ctx, argc, argv, 3, true, args);
    return json_to_js(ctx, host_http_request(std::move(args)));
}

}  // namespace globals
}  // namespace corvane::script_engine::js
