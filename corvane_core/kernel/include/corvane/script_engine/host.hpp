#pragma once
// The host operations of scripts, shared by both script languages: each
// takes the call's context and plain values and returns a value or one error
// text. The language bindings are thin wrappers around them.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/script_engine/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/syscall.hpp"

namespace corvane::config {
struct CronJobSpec;
}  // namespace corvane::config

namespace corvane::script_engine {

template <class T>
using HostResult = Result<T, std::string>;

// ---- utilities -------------------------------------------------------------

// The variable's value; unset or not text gives "" and a warning record under
// `log_target` ("env_var('NAME') is referenced but not set — the value is empty").
std::string host_env_var(std::string_view name, std::string_view log_target);
// Now in UTC, RFC 3339 with "+00:00".
std::string host_now();
// Blocks for `ms` clamped to 0..60000.
void host_sleep_ms(std::int64_t ms);
// The first character's code point, -1 for "".
std::int64_t host_ord(std::string_view text);
// The character of the low 32 bits when they are a Unicode scalar value, else "".
std::string host_chr(std::int64_t code);
bool host_matches(std::string_view text, std::string_view pattern);
std::string host_replace_re(std::string_view text, std::string_view pattern, std::string_view replacement);
// The deepest nesting of arrays and objects a script block's JSON may have.
inline constexpr std::size_t kScriptJsonDepth = 128;
// The first one-line <script> body containing valid JSON (nested at most
// kScriptJsonDepth levels) whose element holds `marker`.
std::optional<Json> host_extract_script_json(std::string_view html, std::string_view marker);
// The value at a "/"-separated path of member names and indexes.
std::optional<Json> host_json_get(const Json& value, std::string_view path);
std::string host_base64_encode(std::string_view text);
HostResult<std::string> host_base64_decode(std::string_view text);
// Strict standard Base64 (canonical "=" padding, zero unused bits); failures
// are "Invalid symbol B, offset I.", "Invalid input length: N", "Invalid
// last symbol B, offset I." and "Invalid padding".
HostResult<std::string> decode_script_base64(std::string_view text);

// ---- files -----------------------------------------------------------------
// Reads go through the path guard with the secrets alone
// (PathRules::secrets_only of the tools' rules): anywhere the server may
// read but the files no tool reads.

HostResult<std::string> host_fs_read(std::string_view path);
// The bytes as standard base64.
HostResult<std::string> host_fs_read_bytes(std::string_view path);
struct DirEntryName {
    std::string name;  // invalid UTF-8 replaced
    bool is_dir = false;
};
// The entries of a directory, sorted by name bytes.
HostResult<std::vector<DirEntryName>> host_fs_list(std::string_view path);
// Where a write of `path` lands inside the scratch directory (see the "fs_write:" texts).
HostResult<std::filesystem::path> resolve_write_path(const ScriptCallContext& ctx, std::string_view path);
HostResult<void> host_fs_write(const ScriptCallContext& ctx, std::string_view path, std::string_view content);
HostResult<void> host_fs_write_bytes(const ScriptCallContext& ctx, std::string_view path, std::string_view base64);

// ---- processes ---------------------------------------------------------------

// {"exit_code", "ok", "stderr", "stdout"}; never fails. A time-out of 0 or
// below means 30 seconds.
Json host_shell(std::string_view command, std::int64_t timeout_secs);
Json host_exec(std::string_view program, std::vector<std::string> args, std::int64_t timeout_secs);
// The result object of a finished child.
Json process_result_value(bool ok, std::int64_t exit_code, std::string_view stdout_bytes,
                          std::string_view stderr_bytes);

// ---- HTTP --------------------------------------------------------------------

struct HttpRequestArgs {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t timeout_secs = 30;
};

// {"body", "error", "status"}.
Json http_result_value(std::int64_t status, std::string_view body, std::string_view error);
// One request; never fails (failures are in "error").
boost::asio::awaitable<Json> http_request(HttpRequestArgs args);
boost::asio::awaitable<Json> http_get(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                                      std::uint64_t timeout_secs);
boost::asio::awaitable<Json> http_post(std::string url, std::string body, std::optional<std::string> content_type,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::uint64_t timeout_secs);
// http_request driven to its end from synchronous code (through run_io).
Json host_http_request(HttpRequestArgs args);

// ---- DuckDB ------------------------------------------------------------------

// {"columns", "count", "has_more", "rows"}; a limit below 1 counts as 1.
HostResult<Json> host_db_query(const ScriptCallContext& ctx, std::string_view db, std::string_view sql,
                               std::int64_t limit);
HostResult<std::uint64_t> host_db_execute(const ScriptCallContext& ctx, std::string_view db, std::string_view sql);
HostResult<std::string> host_db_schema(const ScriptCallContext& ctx, std::string_view db,
                                       const std::optional<std::string>& table);

// ---- model -------------------------------------------------------------------

// The answer text ("llm: no LLM service attached to this script call" without `model`).
HostResult<std::string> host_llm(const ScriptCallContext& ctx, StructuredLlmRequest request);
// The answer parsed as JSON ("llm_json: response is not valid JSON: " + reason).
HostResult<Json> host_llm_json(const ScriptCallContext& ctx, StructuredLlmRequest request);

// ---- state -------------------------------------------------------------------

HostResult<StateScope> resolve_state_scope(const ScriptCallContext& ctx, std::string_view name);
HostResult<Json> host_state_get(const ScriptCallContext& ctx, std::string_view scope, const std::string& key);
HostResult<void> host_state_set(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                const Json& value);
HostResult<bool> host_state_delete(const ScriptCallContext& ctx, std::string_view scope, const std::string& key);
// Limit counts when above 0; offset below 0 counts as 0.
HostResult<Json> host_state_keys(const ScriptCallContext& ctx, std::string_view scope, std::optional<std::int64_t> limit,
                                 std::int64_t offset);
HostResult<std::int64_t> host_state_push(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                         const Json& value);
HostResult<Json> host_state_range(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                  std::int64_t start, std::int64_t stop);
HostResult<bool> host_state_sadd(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                 const Json& member);
HostResult<Json> host_state_smembers(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                     std::optional<std::int64_t> limit, std::int64_t offset);
HostResult<bool> host_state_srem(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                 const Json& member);

// ---- tools and sub-agents ------------------------------------------------------

// {"content", "data", "success", "visual"}.
Json tool_result_value(const ToolResult& result);
HostResult<Json> host_call_tool(const ScriptCallContext& ctx, const std::string& name, Json args);
HostResult<Json> host_list_tools(const ScriptCallContext& ctx);
HostResult<Json> host_get_tool_result(const ScriptCallContext& ctx, const std::string& name, std::int64_t index);
HostResult<Json> host_run_subagent(const ScriptCallContext& ctx, const Json& args);
// {"pid", "session_id", "template", "temp_dir", "user_id"}.
Json host_caller(const ScriptCallContext& ctx);

// ---- memory and cron -----------------------------------------------------------

HostResult<Json> host_memory_history(const ScriptCallContext& ctx, std::int64_t limit);
HostResult<Json> host_memory_search(const ScriptCallContext& ctx, const std::string& query, std::int64_t limit);
HostResult<std::uint64_t> host_memory_count(const ScriptCallContext& ctx);
// {"name", "ok"} plus "error" when the service refused the job.
HostResult<Json> host_schedule_cron(const ScriptCallContext& ctx, const Json& spec);
// The registration step of host_schedule_cron for a spec already read (its
// source set to dynamic here); the context must carry a cron service.
HostResult<Json> host_register_cron(const ScriptCallContext& ctx, config::CronJobSpec spec);
HostResult<bool> host_cancel_cron(const ScriptCallContext& ctx, const std::string& name);
HostResult<Json> host_list_cron(const ScriptCallContext& ctx);

}  // namespace corvane::script_engine
