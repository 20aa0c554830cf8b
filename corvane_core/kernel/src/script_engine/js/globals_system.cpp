// Process and file globals.
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "globals.hpp"

namespace corvane::script_engine::js::globals {
namespace {

std::int64_t timeout_arg(int argc, JSValueConst* argv, int index) {
    auto t = arg_int_tag(argc, argv, index);
    return t ? *t : 30;
}

}  // namespace

JSValue shell(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto command = arg_text(ctx, argc, argv, 0);
    if (!command) return JS_EXCEPTION;
    return json_to_js(ctx, host_shell(*command, timeout_arg(argc, argv, 1)));
}

JSValue exec(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto program = arg_text(ctx, argc, argv, 0);
    if (!program) return JS_EXCEPTION;
    auto list = arg_json(ctx, argc, argv, 1);
    if (!list) return JS_EXCEPTION;
    if (!list->is_array()) return throw_host(ctx, "exec: second argument must be an array of string arguments");
    std::vector<std::string> args;
    for (const auto& item : *list) args.push_back(item.is_string() ? item.get<std::string>() : to_json_text(item));
    return json_to_js(ctx, host_exec(*program, std::move(args), timeout_arg(argc, argv, 2)));
}

JSValue fs_read(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto path = arg_text(ctx, argc, argv, 0);
    if (!path) return JS_EXCEPTION;
    auto text = host_fs_read(*path);
    if (!text.ok()) return throw_host(ctx, text.error());
    return text_to_js(ctx, *text);
}

JSValue fs_write(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto path = arg_text(ctx, argc, argv, 0);
    if (!path) return JS_EXCEPTION;
    auto content = arg_text(ctx, argc, argv, 1);
    if (!content) return JS_EXCEPTION;
    auto written = host_fs_write(op_state(ctx).ctx, *path, *content);
    if (!written.ok()) return throw_host(ctx, written.error());
    return JS_UNDEFINED;
}

JSValue fs_list(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto path = arg_text(ctx, argc, argv, 0);
    if (!path) return JS_EXCEPTION;
    auto entries = host_fs_list(*path);
    if (!entries.ok()) return throw_host(ctx, entries.error());
    Json names = Json::array();
    for (const auto& e : *entries) names.push_back(e.name);
    return json_to_js(ctx, names);
}

JSValue fs_read_bytes(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto path = arg_text(ctx, argc, argv, 0);
    if (!path) return JS_EXCEPTION;
    auto data = host_fs_read_bytes(*path);
    if (!data.ok()) return throw_host(ctx, data.error());
    return text_to_js(ctx, *data);
}

JSValue fs_write_bytes(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto path = arg_text(ctx, argc, argv, 0);
    if (!path) return JS_EXCEPTION;
    auto data = arg_text(ctx, argc, argv, 1);
    if (!data) return JS_EXCEPTION;
    auto written = host_fs_write_bytes(op_state(ctx).ctx, *path, *data);
    if (!written.ok()) return throw_host(ctx, written.error());
    return JS_UNDEFINED;
}

}  // namespace corvane::script_engine::js::globals
