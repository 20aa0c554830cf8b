// State store and DuckDB globals.
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "globals.hpp"

namespace corvane::script_engine::js::globals {
namespace {

// Scope and key, the two leading texts of every state global.
struct ScopeKey {
    std::string scope;
    std::string key;
};

std::optional<ScopeKey> scope_key(JSContext* ctx, int argc, JSValueConst* argv, int min) {
    if (!require_args(ctx, argc, min)) return std::nullopt;
    auto scope = arg_text(ctx, argc, argv, 0);
    if (!scope) return std::nullopt;
    auto key = arg_text(ctx, argc, argv, 1);
    if (!key) return std::nullopt;
    return ScopeKey{std::move(*scope), std::move(*key)};
}

JSValue bool_result(JSContext* ctx, const HostResult<bool>& r) {
    if (!r.ok()) return throw_host(ctx, r.error());
    return JS_NewBool(ctx, *r);
}

}  // namespace

JSValue state_get(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 2);
    if (!sk) return JS_EXCEPTION;
    return json_result(ctx, host_state_get(op_state(ctx).ctx, sk->scope, sk->key));
}

JSValue state_set(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 3);
    if (!sk) return JS_EXCEPTION;
    auto value = arg_json(ctx, argc, argv, 2);
    if (!value) return JS_EXCEPTION;
    auto done = host_state_set(op_state(ctx).ctx, sk->scope, sk->key, *value);
    if (!done.ok()) return throw_host(ctx, done.error());
    return JS_UNDEFINED;
}

JSValue state_delete(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 2);
    if (!sk) return JS_EXCEPTION;
    return bool_result(ctx, host_state_delete(op_state(ctx).ctx, sk->scope, sk->key));
}

JSValue state_keys(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto scope = arg_text(ctx, argc, argv, 0);
    if (!scope) return JS_EXCEPTION;
    auto limit = arg_int_tag(argc, argv, 1);
    auto offset = arg_int_tag(argc, argv, 2);
    return json_result(ctx, host_state_keys(op_state(ctx).ctx, *scope,
                                            limit ? std::optional<std::int64_t>(*limit) : std::nullopt,
                                            offset.value_or(0)));
}

JSValue state_push(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 3);
    if (!sk) return JS_EXCEPTION;
    auto value = arg_json(ctx, argc, argv, 2);
    if (!value) return JS_EXCEPTION;
    auto seq = host_state_push(op_state(ctx).ctx, sk->scope, sk->key, *value);
    if (!seq.ok()) return throw_host(ctx, seq.error());
    return JS_NewInt64(ctx, *seq);
}

JSValue state_range(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 4);
    if (!sk) return JS_EXCEPTION;
    auto start = arg_integer(ctx, argc, argv, 2);
    if (!start) return JS_EXCEPTION;
    auto stop = arg_integer(ctx, argc, argv, 3);
    if (!stop) return JS_EXCEPTION;
    return json_result(ctx, host_state_range(op_state(ctx).ctx, sk->scope, sk->key, *start, *stop));
}

JSValue state_sadd(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 3);
    if (!sk) return JS_EXCEPTION;
    auto member = arg_json(ctx, argc, argv, 2);
    if (!member) return JS_EXCEPTION;
    return bool_result(ctx, host_state_sadd(op_state(ctx).ctx, sk->scope, sk->key, *member));
}

JSValue state_smembers(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 2);
    if (!sk) return JS_EXCEPTION;
    auto limit = arg_int_tag(argc, argv, 2);
    auto offset = arg_int_tag(argc, argv, 3);
    return json_result(ctx, host_state_smembers(op_state(ctx).ctx, sk->scope, sk->key,
                                                limit ? std::optional<std::int64_t>(*limit) : std::nullopt,
                                                offset.value_or(0)));
}

JSValue state_srem(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    auto sk = scope_key(ctx, argc, argv, 3);
    if (!sk) return JS_EXCEPTION;
    auto member = arg_json(ctx, argc, argv, 2);
    if (!member) return JS_EXCEPTION;
    return bool_result(ctx, host_state_srem(op_state(ctx).ctx, sk->scope, sk->key, *member));
}

JSValue db_query(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto db = arg_text(ctx, argc, argv, 0);
    if (!db) return JS_EXCEPTION;
    auto sql = arg_text(ctx, argc, argv, 1);
    if (!sql) return JS_EXCEPTION;
    const auto limit = arg_int_tag(argc, argv, 2);
    return json_result(ctx, host_db_query(op_state(ctx).ctx, *db, *sql, limit ? *limit : 100));
}

JSValue db_execute(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 2)) return JS_EXCEPTION;
    auto db = arg_text(ctx, argc, argv, 0);
    if (!db) return JS_EXCEPTION;
    auto sql = arg_text(ctx, argc, argv, 1);
    if (!sql) return JS_EXCEPTION;
    auto count = host_db_execute(op_state(ctx).ctx, *db, *sql);
    if (!count.ok()) return throw_host(ctx, count.error());
    return JS_NewInt64(ctx, static_cast<std::int64_t>(*count));
}

JSValue db_schema(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int) {
    if (!require_args(ctx, argc, 1)) return JS_EXCEPTION;
    auto db = arg_text(ctx, argc, argv, 0);
    if (!db) return JS_EXCEPTION;
    std::optional<std::string> table;
    if (argc > 1) table = string_value(ctx, argv[1]);
    auto text = host_db_schema(op_state(ctx).ctx, *db, table);
    if (!text.ok()) return throw_host(ctx, text.error());
    return text_to_js(ctx, *text);
}

}  // namespace corvane::script_engine::js::globals
