// Model, tool, sub-agent, memory and cron globals.
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "globals.hpp"

namespace corvane::script_engine::js::globals {
namespace {

// "user", "system", "max_tokens" and "temperature" of an options object.
std::optional<StructuredLlmRequest> read_llm_options(JSContext* ctx, JSValueConst obj, const char* fn) {
    StructuredLlmRequest request;
    JSValue user = JS_GetPropertyStr(ctx, obj, "user");
    if (JS_IsException(user)) return std::nullopt;
    auto user_text = string_value(ctx, user);
    JS_FreeValue(ctx, user);
    if (!user_text) {
        throw_host(ctx, std::string(fn) + ": 'user' prompt is required");
        return std::nullopt;
    }
    request.user = *user_text;
    JSValue system = JS_GetPropertyStr(ctx, obj, "system");
    if (JS_IsException(system)) return std::nullopt;
    request.system = string_value(ctx, system);
    JS_FreeValue(ctx, system);
    JSValue max_tokens = JS_GetPropertyStr(ctx, obj, "max_tokens");
    if (JS_IsException(max_tokens)) return std::nullopt;
    if (JS_IsNumber(max_tokens)) {
        JSValueConst one[] = {max_tokens};
        auto n = arg_integer(ctx, 1, one, 0);
        if (n) request.max_tokens = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0)));
        else JS_FreeValue(ctx, JS_GetException(ctx));
    }
    JS_FreeValue(ctx, max_tokens);
    JSValue temperature = JS_GetPropertyStr(ctx, obj, "temperature");
    if (JS_IsException(temperature)) return std::nullopt;
    if (JS_IsNumber(temperature)) {
        double t = 0;
        JS_ToFloat64(ctx, &t, temperature);
        request.temperature = static_cast<float>(t);
    }
    JS_FreeValue(ctx, temperature);
    return request;
}

JSValue text_result(JSContext* ctx, const HostResult<std::string>& r) {
    if (!r.ok()) return throw_host(ctx, r.error());
    return text_to_js(ctx, *r);
}

}  // namespace

JSValue llm(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    StructuredLlmRequest request;
    if (argc == 1) {
        if (auto prompt = string_value(ctx, argv[0])) {
            request.user = *prompt;
        } else if (JS_IsObject(argv[0])) {
            auto read = read_llm_options(ctx, argv[0], "llm");
            if (!read) return JS_EXCEPTION;
            request = std::move(*read);
        } else {
            return throw_host(ctx, "llm: expected a string or an object { user, system?, max_tokens?, temperature? }");
        }
    } else if (argc == 2) {
        auto system = string_value(ctx, argv[0]);
        if (!system) return throw_host(ctx, "llm: system prompt must be a string");
        auto prompt = string_value(ctx, argv[1]);
        if (!prompt) return throw_host(ctx, "llm: prompt must be a string");
        request.system = *system;
        request.user = *prompt;
    } else {
        return throw_host(ctx, "llm: expected llm(prompt), llm(system, prompt) or llm({...}), got " +
                                   std::to_string(argc) + " args");
    }
    return text_result(ctx, host_llm(op_state(ctx).ctx, std::move(request)));
}

JSValue llm_json(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (argc < 1 || !JS_IsObject(argv[0])) return throw_host(ctx, "llm_json: options must be an object");
    auto request = read_llm_options(ctx, argv[0], "llm_json");
    if (!request) return JS_EXCEPTION;
    JSValue schema = JS_GetPropertyStr(ctx, argv[0], "output_schema");
    if (JS_IsException(schema)) return JS_EXCEPTION;
    if (!JS_IsUndefined(schema) && !JS_IsNull(schema)) {
        auto json = js_to_json(ctx, schema);
        if (json.ok()) request->output_schema = std::move(*json);
    }
    JS_FreeValue(ctx, schema);
    return json_result(ctx, host_llm_json(op_state(ctx).ctx, std::move(*request)));
}

JSValue caller(JSContext* ctx, JSValueConst, int, JSValueConst*, int) {
    return json_to_js(ctx, host_caller(op_state(ctx).ctx));
}

JSValue list_tools(JSContext* ctx, JSValueConst, int, JSValueConst*, int) {
    return json_result(ctx, host_list_tools(op_state(ctx).ctx));
}

JSValue get_tool_result(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto name = arg_text(ctx, argc, argv, 0);
    if (!name) return JS_EXCEPTION;
    return json_result(ctx, host_get_tool_result(op_state(ctx).ctx, *name, arg_int_tag(argc, argv, 1).value_or(0)));
}

JSValue run_subagent(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto args = arg_json(ctx, argc, argv, 0);
    if (!args) return JS_EXCEPTION;
    return json_result(ctx, host_run_subagent(op_state(ctx).ctx, *args));
}

JSValue memory_history(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    return json_result(ctx, host_memory_history(op_state(ctx).ctx, arg_int_tag(argc, argv, 0).value_or(20)));
}

JSValue memory_search(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto query = arg_text(ctx, argc, argv, 0);
    if (!query) return JS_EXCEPTION;
    return json_result(ctx, host_memory_search(op_state(ctx).ctx, *query, arg_int_tag(argc, argv, 1).value_or(10)));
}

JSValue memory_count(JSContext* ctx, JSValueConst, int, JSValueConst*, int) {
    auto n = host_memory_count(op_state(ctx).ctx);
    if (!n.ok()) return throw_host(ctx, n.error());
    return JS_NewInt64(ctx, static_cast<std::int64_t>(*n));
}

JSValue call_tool(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto name = arg_text(ctx, argc, argv, 0);
    if (!name) return JS_EXCEPTION;
    auto args = arg_json(ctx, argc, argv, 1);
    if (!args) return JS_EXCEPTION;
    return json_result(ctx, host_call_tool(op_state(ctx).ctx, *name, std::move(*args)));
}

JSValue schedule_cron(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto spec = arg_json(ctx, argc, argv, 0);
    if (!spec) return JS_EXCEPTION;
    return json_result(ctx, host_schedule_cron(op_state(ctx).ctx, *spec));
}

JSValue cancel_cron(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto name = arg_text(ctx, argc, argv, 0);
    if (!name) return JS_EXCEPTION;
    auto cancelled = host_cancel_cron(op_state(ctx).ctx, *name);
    if (!cancelled.ok()) return throw_host(ctx, cancelled.error());
    return JS_NewBool(ctx, *cancelled);
}

JSValue list_cron(JSContext* ctx, JSValueConst, int, JSValueConst*, int) {
    return json_result(ctx, host_list_cron(op_state(ctx).ctx));
}

}  // namespace corvane::script_engine::js::globals
