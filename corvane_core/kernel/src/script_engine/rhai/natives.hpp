#pragma once
// The native functions of the Rhai script API, grouped by family. Each takes
// the native-call context and the arguments the engine matched by kind, and
// hands the work to the host operation that the JavaScript side uses too.
#include <span>
#include <string>
#include <utility>

#include "corvane/rhai/engine.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/rhai/bridge.hpp"
#include "corvane/util/json.hpp"

namespace corvane::script_engine::rhai::natives {

using interp::NativeContext;
using interp::NativeResult;
using Args = std::span<script::Value*>;
using script::Value;

// Arguments of a specific kind, as the engine matched them.
inline const std::string& text(Args a, std::size_t i) { return *a[i]->as<std::string>(); }
inline std::int64_t integer(Args a, std::size_t i) { return *a[i]->as<std::int64_t>(); }

inline NativeResult fail(std::string message) { return Err{interp::RuntimeError{std::move(message)}}; }

// A host operation's JSON result as a script value, or its text as a script error.
inline NativeResult json_result(HostResult<Json> r) {
    if (!r.ok()) return fail(std::move(r.error()));
    return json_to_value(*r);
}

// The script value as JSON, reading a shared value through to its content.
inline Result<Json, std::string> to_json(const Value& v) { return interp::value_to_ordered_json(v); }

// HTTP (every form carries its method; http takes it as its first argument).
NativeResult http_get(NativeContext&, Args a);
NativeResult http_with_body(const std::string& method, Args a);
NativeResult http_any(NativeContext&, Args a);

// Text, URL, time, JSON and encoding.
NativeResult now(NativeContext&, Args a);
NativeResult sleep_ms(NativeContext&, Args a);
NativeResult env_var(NativeContext&, Args a);
NativeResult url_encode(NativeContext&, Args a);
NativeResult url_decode(NativeContext&, Args a);
NativeResult ord(NativeContext&, Args a);
NativeResult chr(NativeContext&, Args a);
NativeResult matches(NativeContext&, Args a);
NativeResult replace_re(NativeContext&, Args a);
NativeResult join(NativeContext&, Args a);
NativeResult extract_script_json(NativeContext&, Args a);
NativeResult json_get(NativeContext&, Args a);
NativeResult base64_encode(NativeContext&, Args a);
NativeResult base64_decode(NativeContext&, Args a);

// Model calls.
NativeResult llm_prompt(NativeContext&, Args a);
NativeResult llm_system_prompt(NativeContext&, Args a);
NativeResult llm_options(NativeContext&, Args a);
NativeResult llm_json(NativeContext&, Args a);

// State store.
NativeResult state_get(NativeContext&, Args a);
NativeResult state_set(NativeContext&, Args a);
NativeResult state_delete(NativeContext&, Args a);
NativeResult state_keys(NativeContext&, Args a);
NativeResult state_push(NativeContext&, Args a);
NativeResult state_range(NativeContext&, Args a);
NativeResult state_sadd(NativeContext&, Args a);
NativeResult state_smembers(NativeContext&, Args a);
NativeResult state_srem(NativeContext&, Args a);

// DuckDB.
NativeResult db_query(NativeContext&, Args a);
NativeResult db_execute(NativeContext&, Args a);
NativeResult db_schema(NativeContext&, Args a);

// Processes.
NativeResult shell(NativeContext&, Args a);
NativeResult exec(NativeContext&, Args a);

// Files.
NativeResult fs_read(NativeContext&, Args a);
NativeResult fs_write(NativeContext&, Args a);
NativeResult fs_list(NativeContext&, Args a);
NativeResult fs_read_bytes(NativeContext&, Args a);
NativeResult fs_write_bytes(NativeContext&, Args a);

// Caller, tools and sub-agents.
NativeResult caller(NativeContext&, Args a);
NativeResult list_tools(NativeContext&, Args a);
NativeResult get_tool_result(NativeContext&, Args a);
NativeResult run_subagent(NativeContext&, Args a);
NativeResult call_tool(NativeContext&, Args a);

// Memory.
NativeResult memory_history(NativeContext&, Args a);
NativeResult memory_search(NativeContext&, Args a);
NativeResult memory_count(NativeContext&, Args a);

// Cron.
NativeResult schedule_cron(NativeContext&, Args a);
NativeResult cancel_cron(NativeContext&, Args a);
NativeResult list_cron(NativeContext&, Args a);

}  // namespace corvane::script_engine::rhai::natives
