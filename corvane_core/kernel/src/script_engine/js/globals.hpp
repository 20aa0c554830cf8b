#pragma once
// The host globals of JavaScript scripts, by family.
#include "binding.hpp"

namespace corvane::script_engine::js::globals {

#define CORVANE_JS_GLOBAL(name) JSValue name(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic)

// Utilities.
CORVANE_JS_GLOBAL(print);
CORVANE_JS_GLOBAL(env_var);
CORVANE_JS_GLOBAL(now);
CORVANE_JS_GLOBAL(sleep_ms);
CORVANE_JS_GLOBAL(urlencode);
CORVANE_JS_GLOBAL(urldecode);
CORVANE_JS_GLOBAL(ord);
CORVANE_JS_GLOBAL(chr);
CORVANE_JS_GLOBAL(matches);
CORVANE_JS_GLOBAL(replace_re);
CORVANE_JS_GLOBAL(extract_script_json);
CORVANE_JS_GLOBAL(json_get);
CORVANE_JS_GLOBAL(base64_encode);
CORVANE_JS_GLOBAL(base64_decode);

// HTTP; `magic` selects the method of http_put, http_patch and http_delete.
CORVANE_JS_GLOBAL(http_get);
CORVANE_JS_GLOBAL(http_post);
CORVANE_JS_GLOBAL(http_method);
CORVANE_JS_GLOBAL(http);
const char* http_method_name(int magic);

// Model.
CORVANE_JS_GLOBAL(llm);
CORVANE_JS_GLOBAL(llm_json);

// State.
CORVANE_JS_GLOBAL(state_get);
CORVANE_JS_GLOBAL(state_set);
CORVANE_JS_GLOBAL(state_delete);
CORVANE_JS_GLOBAL(state_keys);
CORVANE_JS_GLOBAL(state_push);
CORVANE_JS_GLOBAL(state_range);
CORVANE_JS_GLOBAL(state_sadd);
CORVANE_JS_GLOBAL(state_smembers);
CORVANE_JS_GLOBAL(state_srem);

// DuckDB.
CORVANE_JS_GLOBAL(db_query);
CORVANE_JS_GLOBAL(db_execute);
CORVANE_JS_GLOBAL(db_schema);

// Processes and files.
CORVANE_JS_GLOBAL(shell);
CORVANE_JS_GLOBAL(exec);
CORVANE_JS_GLOBAL(fs_read);
CORVANE_JS_GLOBAL(fs_write);
CORVANE_JS_GLOBAL(fs_list);
CORVANE_JS_GLOBAL(fs_read_bytes);
CORVANE_JS_GLOBAL(fs_write_bytes);

// Agent, memory and cron.
CORVANE_JS_GLOBAL(caller);
CORVANE_JS_GLOBAL(list_tools);
CORVANE_JS_GLOBAL(get_tool_result);
CORVANE_JS_GLOBAL(run_subagent);
CORVANE_JS_GLOBAL(memory_history);
CORVANE_JS_GLOBAL(memory_search);
CORVANE_JS_GLOBAL(memory_count);
CORVANE_JS_GLOBAL(call_tool);
CORVANE_JS_GLOBAL(schedule_cron);
CORVANE_JS_GLOBAL(cancel_cron);
CORVANE_JS_GLOBAL(list_cron);

#undef CORVANE_JS_GLOBAL

}  // namespace corvane::script_engine::js::globals
