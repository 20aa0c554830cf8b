// The host globals in their registration order.
#include <array>

#include "globals.hpp"

namespace corvane::script_engine::js {
namespace {

using namespace globals;

enum HttpMagic { kPut = 0, kPatch = 1, kDelete = 2 };

constexpr std::array<GlobalDef, 55> kGlobals{{
    {"print", &print, 0, 0},
    {"debug", &print, 0, 0},
    {"http_get", &http_get, 1, 0},
    {"http_post", &http_post, 2, 0},
    {"http_put", &http_method, 2, kPut},
    {"http_patch", &http_method, 2, kPatch},
    {"http_delete", &http_method, 2, kDelete},
    {"http", &http, 3, 0},
    {"env_var", &env_var, 1, 0},
    {"now", &now, 0, 0},
    {"sleep_ms", &sleep_ms, 1, 0},
    {"urlencode", &urlencode, 1, 0},
    {"urldecode", &urldecode, 1, 0},
    {"url_encode", &urlencode, 1, 0},
    {"url_decode", &urldecode, 1, 0},
    {"ord", &ord, 1, 0},
    {"chr", &chr, 1, 0},
    {"matches", &matches, 2, 0},
    {"replace_re", &replace_re, 3, 0},
    {"extract_script_json", &extract_script_json, 2, 0},
    {"json_get", &json_get, 2, 0},
    {"llm", &llm, 0, 0},
    {"llm_json", &llm_json, 1, 0},
    {"state_get", &state_get, 2, 0},
    {"state_set", &state_set, 3, 0},
    {"state_delete", &state_delete, 2, 0},
    {"state_keys", &state_keys, 1, 0},
    {"state_push", &state_push, 3, 0},
    {"state_range", &state_range, 4, 0},
    {"state_sadd", &state_sadd, 3, 0},
    {"state_smembers", &state_smembers, 2, 0},
    {"state_srem", &state_srem, 3, 0},
    {"db_query", &db_query, 2, 0},
    {"db_execute", &db_execute, 2, 0},
    {"db_schema", &db_schema, 1, 0},
    {"shell", &shell, 1, 0},
    {"exec", &exec, 2, 0},
    {"fs_read", &fs_read, 1, 0},
    {"fs_write", &fs_write, 2, 0},
    {"fs_list", &fs_list, 1, 0},
    {"fs_read_bytes", &fs_read_bytes, 1, 0},
    {"fs_write_bytes", &fs_write_bytes, 2, 0},
    {"caller", &caller, 0, 0},
    {"list_tools", &list_tools, 0, 0},
    {"get_tool_result", &get_tool_result, 1, 0},
    {"run_subagent", &run_subagent, 1, 0},
    {"base64_encode", &base64_encode, 1, 0},
    {"base64_decode", &base64_decode, 1, 0},
    {"memory_history", &memory_history, 0, 0},
    {"memory_search", &memory_search, 1, 0},
    {"memory_count", &memory_count, 0, 0},
    {"call_tool", &call_tool, 2, 0},
    {"schedule_cron", &schedule_cron, 1, 0},
    {"cancel_cron", &cancel_cron, 1, 0},
    {"list_cron", &list_cron, 0, 0},
}};

}  // namespace

namespace globals {
const char* http_method_name(int magic) {
    switch (magic) {
        case kPut: return "PUT";
        case kPatch: return "PATCH";
        default: return "DELETE";
    }
}
}  // namespace globals

Result<void, std::string> register_globals(JSContext* ctx) {
    JSValue global = JS_GetGlobalObject(ctx);
    for (const auto& def : kGlobals) {
        JSValue fn = JS_NewCFunctionMagic(ctx, def.fn, def.name, def.length, JS_CFUNC_generic_magic, def.magic);
        if (JS_IsException(fn) || JS_SetPropertyStr(ctx, global, def.name, fn) < 0) {
            JS_FreeValue(ctx, global);
            return Err{take_exception_text(ctx)};
        }
    }
    JS_FreeValue(ctx, global);
    return {};
}

}  // namespace corvane::script_engine::js
