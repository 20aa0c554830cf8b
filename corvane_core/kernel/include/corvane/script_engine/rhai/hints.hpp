#pragma once
// Hints added to the failure text of a script call: the in-place string
// method returning unit, and the nearest script API name for a misspelt call.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "corvane/rhai/error.hpp"

namespace corvane::script_engine::rhai {

// The names a misspelt call is compared with, in the order that settles ties.
inline constexpr std::array<std::string_view, 55> kHintCandidates = {
    "http_get",       "http_post",      "http_put",       "http_patch",      "http_delete",
    "http",           "env_var",        "llm",            "llm_json",        "schedule_cron",
    "cancel_cron",    "list_cron",      "now",            "print",           "debug",
    "urlencode",      "urldecode",      "url_encode",     "url_decode",      "ord",
    "chr",            "matches",        "replace_re",     "join",            "extract_script_json",
    "json_get",       "state_get",      "state_set",      "state_delete",    "state_keys",
    "state_push",     "state_range",    "state_sadd",     "state_smembers",  "state_srem",
    "db_query",       "db_execute",     "db_schema",      "shell",           "exec",
    "fs_read",        "call_tool",      "fs_write",       "fs_list",         "fs_read_bytes",
    "fs_write_bytes", "caller",         "list_tools",     "get_tool_result", "run_subagent",
    "base64_encode",  "base64_decode",  "memory_history", "memory_search",   "memory_count",
};

// "\n  hint: ..." for a function-not-found error that earns one, else "".
std::string error_hint(const ::corvane::rhai::EvalError& error);

// Levenshtein distance of the two texts as byte sequences.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace corvane::script_engine::rhai
