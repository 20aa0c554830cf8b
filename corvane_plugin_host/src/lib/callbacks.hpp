/*
 * Declares the functions a plug-in reaches through its host table, covering memory, logging, JSON
 * reading, model and agent calls, state, databases and the clock. Each takes the table it was
 * called through, and call_context finds the call's context from it. Through a static table there
 * is no context, so callbacks that must keep something for the plug-in have nowhere to put it.
 */
#pragma once
// The host callbacks behind the slots of the host table.
#include <chrono>

#include "corvane_plugin_host/abi/cv_plugin.h"

namespace corvane::plugin_host::callbacks {

void* host_alloc(const HostApi* host, uint64_t size);
void host_free(const HostApi* host, AbiBuf buf);
void host_log(const HostApi* host, uint32_t level, AbiStr message);

uint32_t json_type(const HostApi* host, const JsonValue* value);
const JsonValue* json_member(const HostApi* host, const JsonValue* object, AbiStr key);
const JsonValue* json_at(const HostApi* host, const JsonValue* array, uint32_t index);
AbiStr json_str(const HostApi* host, const JsonValue* value);
uint8_t json_bool(const HostApi* host, const JsonValue* value);
int64_t json_int(const HostApi* host, const JsonValue* value);
double json_float(const HostApi* host, const JsonValue* value);
uint32_t json_len(const HostApi* host, const JsonValue* value);

int32_t llm(const HostApi* host, const LlmRequest* request, AbiStr* reply);
int32_t run_agent(const HostApi* host, AbiStr template_name, AbiStr session_key, AbiStr user_id, AbiStr message,
                  AbiStr* reply);

int32_t state_get(const HostApi* host, AbiStr scope, AbiStr key, const JsonValue** value);
int32_t state_set(const HostApi* host, AbiStr scope, AbiStr key, AbiStr value_json);
int32_t state_delete(const HostApi* host, AbiStr scope, AbiStr key, uint8_t* existed);
int32_t state_keys(const HostApi* host, AbiStr scope, const JsonValue** keys);

// A handle belongs to the plug-in until db_close and is not tied to the call that opened it.
// Opening works through a static table too, but db_query needs a call's context to hold its
// result.
int32_t db_open(const HostApi* host, AbiStr name, DbHandle** db);
int32_t db_execute(const HostApi* host, DbHandle* db, AbiStr sql, int32_t* failed);
int32_t db_query(const HostApi* host, DbHandle* db, AbiStr sql, const QueryResult** result, int32_t* failed);
void db_close(const HostApi* host, DbHandle* db);
uint32_t result_rows(const HostApi* host, const QueryResult* result);
uint32_t result_columns(const HostApi* host, const QueryResult* result);
AbiStr result_column_name(const HostApi* host, const QueryResult* result, uint32_t column);
const JsonValue* result_cell(const HostApi* host, const QueryResult* result, uint32_t row, uint32_t column);

// Reads 0 when the call has no context or no stop flag.
uint8_t is_cancelled(const HostApi* host);
void sleep_ms(const HostApi* host, uint32_t milliseconds);
// How long sleep_ms sleeps: never more than 60 seconds.
std::chrono::milliseconds sleep_duration(uint32_t milliseconds);
// Gives a NULL view through a static table.
void now(const HostApi* host, AbiStr* text);

}  // namespace corvane::plugin_host::callbacks
