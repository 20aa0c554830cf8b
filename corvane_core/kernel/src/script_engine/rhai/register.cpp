// The registration table of the script API, in its fixed order.
#include "corvane/script_engine/rhai/api.hpp"

#include <utility>
#include <vector>

#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai {
namespace {

using interp::ArgKind;
using interp::NativeFlags;
using natives::Args;
using natives::NativeContext;
using natives::NativeResult;

constexpr ArgKind S = ArgKind::String;
constexpr ArgKind I = ArgKind::Int;
constexpr ArgKind M = ArgKind::Map;
constexpr ArgKind A = ArgKind::Array;
constexpr ArgKind D = ArgKind::Any;

// Result kinds as the signature listing names them.
constexpr const char* kDynamic = "Dynamic";
constexpr const char* kString = "string";
constexpr const char* kInt = "i64";
constexpr const char* kBool = "bool";
constexpr const char* kUnit = "()";

enum Fails : bool { kNever = false, kCanFail = true };
enum Ctx : bool { kNoCtx = false, kWithCtx = true };

using Body = NativeResult (*)(NativeContext&, Args);

struct Registrar {
    interp::Engine& engine;
    void add(const char* name, std::vector<ArgKind> params, const char* result, Fails fails, Ctx ctx, Body body,
             bool by_ref = false) {
        NativeFlags flags;
        flags.fallible = fails;
        flags.receives_context = ctx;
        flags.first_arg_by_ref = by_ref;
        flags.pure = true;
        engine.register_fn(name, std::move(params), result, flags, body);
    }
    // The four forms shared by http_put, http_patch and http_delete, each
    // carrying its method text.
    void add_body_forms(const char* name, const char* method) {
        const std::string m(method);
        const auto body = [m](NativeContext&, Args a) { return natives::http_with_body(m, a); };
        const NativeFlags flags;
        engine.register_fn(name, {S, S}, kDynamic, flags, body);
        engine.register_fn(name, {S, S, S}, kDynamic, flags, body);
        engine.register_fn(name, {S, S, S, I}, kDynamic, flags, body);
        engine.register_fn(name, {S, S, S, M}, kDynamic, flags, body);
    }
};

NativeResult http_post(NativeContext&, Args a) { return natives::http_with_body("POST", a); }

}  // namespace

void register_script_api(interp::Engine& engine) {
    using namespace natives;
    Registrar r{engine};
    // HTTP
    r.add("http_get", {S}, kDynamic, kNever, kNoCtx, http_get);
    r.add("http_get", {S, I}, kDynamic, kNever, kNoCtx, http_get);
    r.add("http_get", {S, I, M}, kDynamic, kNever, kNoCtx, http_get);
    r.add("http_post", {S, S}, kDynamic, kNever, kNoCtx, http_post);
    r.add("http_post", {S, S, S}, kDynamic, kNever, kNoCtx, http_post);
    r.add("http_post", {S, S, S, I}, kDynamic, kNever, kNoCtx, http_post);
    r.add("http_post", {S, S, S, M}, kDynamic, kNever, kNoCtx, http_post);
    r.add_body_forms("http_put", "PUT");
    r.add_body_forms("http_patch", "PATCH");
    r.add_body_forms("http_delete", "DELETE");
    r.add("http", {S, S}, kDynamic, kNever, kNoCtx, http_any);
    r.add("http", {S, S, S}, kDynamic, kNever, kNoCtx, http_any);
    r.add("http", {S, S, S, S}, kDynamic, kNever, kNoCtx, http_any);
    r.add("http", {S, S, S, S, I}, kDynamic, kNever, kNoCtx, http_any);
    r.add("http", {S, S, S, S, M}, kDynamic, kNever, kNoCtx, http_any);
    // text, URL, time, JSON
    r.add("now", {}, kString, kNever, kNoCtx, now);
    r.add("sleep_ms", {I}, kUnit, kNever, kNoCtx, sleep_ms);
    r.add("env_var", {S}, kString, kNever, kNoCtx, env_var);
    r.add("urlencode", {S}, kString, kNever, kNoCtx, url_encode);
    r.add("urldecode", {S}, kString, kNever, kNoCtx, url_decode);
    r.add("url_encode", {S}, kString, kNever, kNoCtx, url_encode);
    r.add("url_decode", {S}, kString, kNever, kNoCtx, url_decode);
    r.add("ord", {S}, kInt, kNever, kNoCtx, ord);
    r.add("chr", {I}, kString, kNever, kNoCtx, chr);
    r.add("matches", {S, S}, kBool, kNever, kNoCtx, matches);
    r.add("replace_re", {S, S, S}, kString, kNever, kNoCtx, replace_re);
    r.add("join", {A, S}, kString, kNever, kNoCtx, join, true);
    r.add("extract_script_json", {S, S}, kDynamic, kNever, kNoCtx, extract_script_json);
    r.add("json_get", {D, S}, kDynamic, kNever, kNoCtx, json_get);
    // model calls
    r.add("llm", {S}, kString, kCanFail, kWithCtx, llm_prompt);
    r.add("llm", {S, S}, kString, kCanFail, kWithCtx, llm_system_prompt);
    r.add("llm", {D}, kString, kCanFail, kWithCtx, llm_options);
    r.add("llm_json", {D}, kDynamic, kCanFail, kWithCtx, llm_json);
    // state store
    r.add("state_get", {S, S}, kDynamic, kCanFail, kWithCtx, state_get);
    r.add("state_set", {S, S, D}, kUnit, kCanFail, kWithCtx, state_set);
    r.add("state_delete", {S, S}, kBool, kCanFail, kWithCtx, state_delete);
    r.add("state_keys", {S}, kDynamic, kCanFail, kWithCtx, state_keys);
    r.add("state_keys", {S, I, I}, kDynamic, kCanFail, kWithCtx, state_keys);
    r.add("state_push", {S, S, D}, kInt, kCanFail, kWithCtx, state_push);
    r.add("state_range", {S, S, I, I}, kDynamic, kCanFail, kWithCtx, state_range);
    r.add("state_sadd", {S, S, D}, kBool, kCanFail, kWithCtx, state_sadd);
    r.add("state_smembers", {S, S}, kDynamic, kCanFail, kWithCtx, state_smembers);
    r.add("state_smembers", {S, S, I, I}, kDynamic, kCanFail, kWithCtx, state_smembers);
    r.add("state_srem", {S, S, D}, kBool, kCanFail, kWithCtx, state_srem);
    // DuckDB
    r.add("db_query", {S, S}, kDynamic, kCanFail, kWithCtx, db_query);
    r.add("db_query", {S, S, I}, kDynamic, kCanFail, kWithCtx, db_query);
    r.add("db_execute", {S, S}, kInt, kCanFail, kWithCtx, db_execute);
    r.add("db_schema", {S}, kString, kCanFail, kWithCtx, db_schema);
    r.add("db_schema", {S, S}, kString, kCanFail, kWithCtx, db_schema);
    // processes
    r.add("shell", {S}, kDynamic, kNever, kNoCtx, shell);
    r.add("shell", {S, I}, kDynamic, kNever, kNoCtx, shell);
    r.add("exec", {S, A}, kDynamic, kNever, kNoCtx, exec);
    r.add("exec", {S, A, I}, kDynamic, kNever, kNoCtx, exec);
    // files
    r.add("fs_read", {S}, kString, kCanFail, kNoCtx, fs_read);
    r.add("fs_write", {S, S}, kUnit, kCanFail, kWithCtx, fs_write);
    r.add("fs_list", {S}, kDynamic, kCanFail, kNoCtx, fs_list);
    r.add("fs_read_bytes", {S}, kString, kCanFail, kNoCtx, fs_read_bytes);
    r.add("fs_write_bytes", {S, S}, kUnit, kCanFail, kWithCtx, fs_write_bytes);
    // caller, tools and sub-agents
    r.add("caller", {}, kDynamic, kCanFail, kWithCtx, caller);
    r.add("list_tools", {}, kDynamic, kCanFail, kWithCtx, list_tools);
    r.add("get_tool_result", {S}, kDynamic, kCanFail, kWithCtx, get_tool_result);
    r.add("get_tool_result", {S, I}, kDynamic, kCanFail, kWithCtx, get_tool_result);
    r.add("run_subagent", {D}, kDynamic, kCanFail, kWithCtx, run_subagent);
    // encoding
    r.add("base64_encode", {S}, kString, kNever, kNoCtx, base64_encode);
    r.add("base64_decode", {S}, kString, kCanFail, kNoCtx, base64_decode);
    // memory
    r.add("memory_history", {}, kDynamic, kCanFail, kWithCtx, memory_history);
    r.add("memory_history", {I}, kDynamic, kCanFail, kWithCtx, memory_history);
    r.add("memory_search", {S}, kDynamic, kCanFail, kWithCtx, memory_search);
    r.add("memory_search", {S, I}, kDynamic, kCanFail, kWithCtx, memory_search);
    r.add("memory_count", {}, kInt, kCanFail, kWithCtx, memory_count);
    r.add("call_tool", {S, D}, kDynamic, kCanFail, kWithCtx, call_tool);
    // cron
    r.add("schedule_cron", {D}, kDynamic, kCanFail, kWithCtx, schedule_cron);
    r.add("cancel_cron", {S}, kBool, kCanFail, kWithCtx, cancel_cron);
    r.add("list_cron", {}, kDynamic, kCanFail, kWithCtx, list_cron);
}

}  // namespace corvane::script_engine::rhai
