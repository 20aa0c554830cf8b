// Utility globals: logging, environment, clock, encodings, regular
// expressions and JSON helpers.
#include "corvane/log/log.hpp"
#include "corvane/route/codec.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "globals.hpp"

namespace corvane::script_engine::js::globals {

JSValue print(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        line += display_arg(ctx, argv[i]);
    }
    log::debug("corvane::script", line);
    return JS_UNDEFINED;
}

JSValue env_var(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto name = arg_text(ctx, argc, argv, 0);
    if (!name) return JS_EXCEPTION;
    return text_to_js(ctx, host_env_var(*name, "corvane_core::script_engine::js"));
}

JSValue now(JSContext* ctx, JSValueConst, int, JSValueConst*, int) { return text_to_js(ctx, host_now()); }

JSValue sleep_ms(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto ms = arg_integer(ctx, argc, argv, 0);
    if (!ms) return JS_EXCEPTION;
    host_sleep_ms(*ms);
    return JS_UNDEFINED;
}

JSValue urlencode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    return text_to_js(ctx, route::url_encode(*text));
}

JSValue urldecode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    return text_to_js(ctx, route::url_decode(*text));
}

JSValue ord(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    return JS_NewInt64(ctx, host_ord(*text));
}

JSValue chr(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto code = arg_integer(ctx, argc, argv, 0);
    if (!code) return JS_EXCEPTION;
    return text_to_js(ctx, host_chr(*code));
}

JSValue matches(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    auto pattern = arg_text(ctx, argc, argv, 1);
    if (!pattern) return JS_EXCEPTION;
    return JS_NewBool(ctx, host_matches(*text, *pattern));
}

JSValue replace_re(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 3)) return JS_EXCEPTION;
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    auto pattern = arg_text(ctx, argc, argv, 1);
    if (!pattern) return JS_EXCEPTION;
    auto replacement = arg_text(ctx, argc, argv, 2);
    if (!replacement) return JS_EXCEPTION;
    return text_to_js(ctx, host_replace_re(*text, *pattern, *replacement));
}

JSValue extract_script_json(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto html = arg_text(ctx, argc, argv, 0);
    if (!html) return JS_EXCEPTION;
    auto marker = arg_text(ctx, argc, argv, 1);
    if (!marker) return JS_EXCEPTION;
    auto found = host_extract_script_json(*html, *marker);
    if (!found) return JS_UNDEFINED;
    return json_to_js(ctx, *found);
}

JSValue json_get(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto path = arg_text(ctx, argc, argv, 1);
    if (!path) return JS_EXCEPTION;
    auto value = js_to_json(ctx, argv[0]);
    if (!value.ok()) return JS_UNDEFINED;
    auto found = host_json_get(*value, *path);
    if (!found) return JS_UNDEFINED;
    return json_to_js(ctx, *found);
}

JSValue base64_encode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    return text_to_js(ctx, host_base64_encode(*text));
}

JSValue base64_decode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto text = arg_text(ctx, argc, argv, 0);
    if (!text) return JS_EXCEPTION;
    auto decoded = host_base64_decode(*text);
    if (!decoded.ok()) return throw_host(ctx, decoded.error());
    return text_to_js(ctx, *decoded);
}

}  // namespace corvane::script_engine::js::globals
