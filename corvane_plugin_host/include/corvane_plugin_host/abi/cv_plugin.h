/*
 * The binary interface between the Corvane server and its native plug-ins.
 *
 * A plug-in is a shared library that exports
 *
 *     uint32_t cv_plugin_init(const HostApi* host, Registrar* registrar);
 *
 * and returns CV_ABI_VERSION from it. While cv_plugin_init runs, the plug-in
 * announces what it provides through the registrar; the host publishes it
 * once the function has returned CV_ABI_VERSION.
 *
 * Conventions:
 * - Text crosses the interface only as AbiStr: UTF-8 bytes with a length, no
 *   terminating NUL. A NULL pointer reads as the empty text, and so do bytes
 *   that are not valid UTF-8.
 * - Every host callback takes the table it was reached through first.
 *   Status results are CV_OK (0) or CV_FAILED (1). Out-parameters are cleared
 *   before anything can fail.
 * - Texts and values the host hands out through a per-call table (one whose
 *   `context` is not NULL) stay valid until the plug-in call that received
 *   the table returns. The table passed to cv_plugin_init is the static one:
 *   it may be kept for the life of the process.
 * - Buffers handed to the host (AbiBuf, injected and replacement messages,
 *   poll results) must come from the host's `alloc` with exactly the size
 *   given; the host frees them after copying.
 * - Descriptor tables registered through the registrar, and every text they
 *   point to, must stay valid for as long as the library is loaded (which,
 *   once initialised, is the rest of the process).
 * - Failures: the host reports a failure of its own inside a callback (for
 *   example `alloc` of a size beyond the signed 64-bit range) by unwinding out
 *   of the callback. Build plug-ins with unwind tables (-fexceptions for C) so
 *   such a failure can pass through your frames to the host, which contains
 *   it at the boundary of the call. A C++ exception leaving one of your
 *   functions is contained the same way. Signals are not.
 */
#ifndef CORVANE_PLUGIN_HOST_ABI_CV_PLUGIN_H
#define CORVANE_PLUGIN_HOST_ABI_CV_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CV_ABI_VERSION 1u

/* Status results of host callbacks. */
#define CV_OK 0
#define CV_FAILED 1

/* Type codes of json_type. */
#define CV_JSON_NULL 0u
#define CV_JSON_BOOL 1u
#define CV_JSON_INTEGER 2u
#define CV_JSON_FLOAT 3u
#define CV_JSON_STRING 4u
#define CV_JSON_ARRAY 5u
#define CV_JSON_OBJECT 6u

/* Levels of the log callback; any other value logs as trace. */
#define CV_LOG_TRACE 0u
#define CV_LOG_DEBUG 1u
#define CV_LOG_INFO 2u
#define CV_LOG_WARN 3u
#define CV_LOG_ERROR 4u

/* Access codes of a route; any other value puts no check in front of it. */
#define CV_ROUTE_ACCESS_1 1u
#define CV_ROUTE_ACCESS_2 2u

/* A view of UTF-8 bytes. */
typedef struct AbiStr {
    const uint8_t* ptr;
    uint64_t len;
} AbiStr;

/* A buffer from the host's alloc, handed over to the host. */
typedef struct AbiBuf {
    uint8_t* ptr;
    uint64_t len;
} AbiBuf;

/* Host-side values, read only through the callbacks. */
typedef struct JsonValue JsonValue;
typedef struct DbHandle DbHandle;
typedef struct QueryResult QueryResult;

typedef struct HostApi HostApi;
typedef struct Registrar Registrar;

/* The 24-byte record passed to create, deliver and poll functions; zero-filled
 * by the host and never read back. */
typedef struct PluginStatus {
    int32_t code;
    uint32_t reserved;
    void* data;
    void* extra;
} PluginStatus;

/* A one-shot model call (the llm callback). */
typedef struct LlmRequest {
    AbiStr system;       /* absent when ptr is NULL or len is 0 */
    AbiStr user;
    uint32_t max_tokens; /* 0: not set */
    float temperature;   /* NaN: not set */
} LlmRequest;

struct HostApi {
    uint32_t abi_version; /* CV_ABI_VERSION */
    uint32_t reserved;
    /* 1 */ void* (*alloc)(const HostApi* host, uint64_t size);
    /* 2 */ void (*free)(const HostApi* host, AbiBuf buf);
    /* 3 */ void* (*alloc_buffer)(const HostApi* host, uint64_t size);
    /* 4 */ void (*free_buffer)(const HostApi* host, AbiBuf buf);
    /* 5 */ void (*log)(const HostApi* host, uint32_t level, AbiStr message);
    /* 6 */ uint32_t (*json_type)(const HostApi* host, const JsonValue* value);
    /* 7 */ const JsonValue* (*json_member)(const HostApi* host, const JsonValue* object, AbiStr key);
    /* 8 */ const JsonValue* (*json_at)(const HostApi* host, const JsonValue* array, uint32_t index);
    /* 9 */ AbiStr (*json_str)(const HostApi* host, const JsonValue* value);
    /* 10 */ uint8_t (*json_bool)(const HostApi* host, const JsonValue* value);
    /* 11 */ int64_t (*json_int)(const HostApi* host, const JsonValue* value);
    /* 12 */ double (*json_float)(const HostApi* host, const JsonValue* value);
    /* 13 */ uint32_t (*json_len)(const HostApi* host, const JsonValue* value);
    /* 14 */ void* context; /* NULL in the static table */
    /* 15 */ int32_t (*llm)(const HostApi* host, const LlmRequest* request, AbiStr* reply);
    /* 16 */ int32_t (*state_get)(const HostApi* host, AbiStr scope, AbiStr key, const JsonValue** value);
    /* 17 */ int32_t (*state_set)(const HostApi* host, AbiStr scope, AbiStr key, AbiStr value_json);
    /* 18 */ int32_t (*state_delete)(const HostApi* host, AbiStr scope, AbiStr key, uint8_t* existed);
    /* 19 */ int32_t (*state_keys)(const HostApi* host, AbiStr scope, const JsonValue** keys);
    /* db_open: the file <name>.db of the plug-ins' data folder; a name that is empty or holds "/", "\\" or NUL fails */
    /* 20 */ int32_t (*db_open)(const HostApi* host, AbiStr name, DbHandle** db);
    /* 21 */ int32_t (*db_execute)(const HostApi* host, DbHandle* db, AbiStr sql, int32_t* failed);
    /* 22 */ int32_t (*db_query)(const HostApi* host, DbHandle* db, AbiStr sql, const QueryResult** result,
                                 int32_t* failed);
    /* 23 */ void (*db_close)(const HostApi* host, DbHandle* db);
    /* 24 */ uint32_t (*result_rows)(const HostApi* host, const QueryResult* result);
    /* 25 */ uint32_t (*result_columns)(const HostApi* host, const QueryResult* result);
    /* 26 */ AbiStr (*result_column_name)(const HostApi* host, const QueryResult* result, uint32_t column);
    /* 27 */ const JsonValue* (*result_cell)(const HostApi* host, const QueryResult* result, uint32_t row,
                                             uint32_t column);
    /* 28 */ uint8_t (*is_cancelled)(const HostApi* host);
    /* 29 */ void (*sleep_ms)(const HostApi* host, uint32_t milliseconds);
    /* 30 */ void (*now)(const HostApi* host, AbiStr* text);
    /* 31 */ int32_t (*run_agent)(const HostApi* host, AbiStr template_name, AbiStr session_key, AbiStr user_id,
                                  AbiStr message, AbiStr* reply);
};

/* What a library tool announces about itself. */
typedef struct ToolDescriptor {
    AbiStr name;
    AbiStr description;
    AbiStr parameters; /* JSON schema text */
    AbiStr ui;         /* optional JSON text */
} ToolDescriptor;

/* ---- library tools ----
 * The `user` pointer of register_tool is the tool's PluginToolFunctions.
 * Every call of the tool is create, execute, destroy on an instance of its
 * own; calls of one tool may run at the same time on different threads. */

/* Zero-filled by the host. The message is read only when create fails, and
 * stays the plug-in's (never freed by the host). */
typedef struct PluginToolError {
    int32_t code; /* not read */
    uint32_t reserved;
    AbiStr message;
} PluginToolError;

/* Zero-filled by the host and read only when execute returned 0. The three
 * buffers come from the host's alloc with exactly the length given; the host
 * copies and frees each one whose pointer and length are both non-zero.
 * content is UTF-8 text, data and visual JSON texts. */
typedef struct PluginToolResult {
    uint8_t success; /* lowest bit */
    uint8_t reserved0[7];
    AbiBuf content;
    uint64_t monetary_micros;
    uint32_t token_surcharge;
    uint32_t reserved1;
    uint64_t duration_ms;
    AbiBuf data;
    AbiBuf visual;
} PluginToolResult;

typedef struct PluginToolFunctions {
    /* config is NULL when the tool file gives none; host is the static table.
     * Stores the instance handle in *instance; non-zero fails the call. */
    int32_t (*create)(const JsonValue* config, const HostApi* host, void** instance, PluginToolError* error);
    /* host is a per-call table carrying the caller's context. */
    int32_t (*execute)(void* instance, const JsonValue* args, const HostApi* host, PluginToolResult* result);
    /* Called once after every successful create, whatever execute did. */
    void (*destroy)(void* instance);
} PluginToolFunctions;

/* Valid only while cv_plugin_init runs. Every callback returns 0. */
struct Registrar {
    int32_t (*register_tool)(Registrar* registrar, AbiStr name, ToolDescriptor descriptor, void* user);
    int32_t (*register_hook)(Registrar* registrar, AbiStr kind, const void* descriptor);
    int32_t (*register_source)(Registrar* registrar, AbiStr kind, const void* descriptor);
    int32_t (*register_sink)(Registrar* registrar, AbiStr kind, const void* descriptor);
    int32_t (*register_channel)(Registrar* registrar, AbiStr kind, const void* descriptor);
    int32_t (*register_route)(Registrar* registrar, AbiStr name, AbiStr path, uint32_t access, const void* handler);
    void* host_data; /* the host's; do not touch */
};

/* ---- hook kinds ---- */

/* One chat message. role: "system", "user", "assistant" or "tool". */
typedef struct AbiMessage {
    AbiStr role;
    AbiStr content;
    AbiStr tool_call_id; /* NULL/0 when absent */
} AbiMessage;

/* The answer to before_user_message, zero-filled by the host. */
typedef struct AbiHookOutcome {
    AbiMessage* inject; /* host alloc of inject_count * sizeof(AbiMessage) */
    uint32_t inject_count;
    uint32_t reserved0;
    AbiMessage* replace; /* host alloc of sizeof(AbiMessage) */
    AbiBuf reply;
    AbiBuf notice;
    uint8_t suppress;
    uint8_t reserved1[7];
} AbiHookOutcome;

/* Every function may be NULL. */
typedef struct HookKindDescriptor {
    int32_t (*create)(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* error);
    void (*before_user_message)(void* instance, AbiMessage* message, const HostApi* host, AbiHookOutcome* outcome);
    void (*after_turn)(void* instance, const AbiMessage* user, const AbiMessage* assistant, const HostApi* host,
                       AbiStr* notice);
    void (*after_loop)(void* instance, AbiStr reason, const HostApi* host);
    void (*merge_scope)(void* instance, AbiStr from, AbiStr to, const HostApi* host);
    void (*destroy)(void* instance);
} HookKindDescriptor;

/* ---- channel kinds and routes ---- */

/* Neither function may be NULL. */
typedef struct ChannelKindDescriptor {
    int32_t (*create)(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* error);
    int32_t (*run)(void* instance, const HostApi* host);
} ChannelKindDescriptor;

typedef struct AbiRouteRequest {
    AbiStr first;
    AbiStr second;
    AbiStr third;
    const AbiStr* headers; /* NULL when there are none */
    uint32_t header_count;
    uint32_t reserved;
    AbiStr body;
} AbiRouteRequest;

typedef struct AbiRouteResponse {
    uint16_t status;
    uint16_t reserved[3];
    AbiBuf body;
    AbiBuf content_type;
} AbiRouteResponse;

typedef struct RouteHandlerDescriptor {
    /* The first argument is always NULL; the result is ignored. */
    int32_t (*handle)(void* unused, const AbiRouteRequest* request, const HostApi* host, AbiRouteResponse* response,
                      PluginStatus* error);
} RouteHandlerDescriptor;

/* ---- sink and monitor-source kinds ---- */

typedef struct SinkReport {
    AbiStr source;
    AbiStr answer;
    AbiStr template_name;
    AbiStr session_id; /* NULL/0 without a session */
    AbiStr reserved;   /* always NULL/0 */
} SinkReport;

typedef struct SinkDescriptor {
    int32_t (*create)(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* status);
    int32_t (*deliver)(void* instance, const SinkReport* report, const HostApi* host, PluginStatus* status);
    int32_t (*destroy)(void* instance);
} SinkDescriptor;

typedef struct PluginFeedItem {
    AbiStr guid;
    AbiStr title;
    AbiStr link;
    AbiStr description;
} PluginFeedItem;

typedef struct SourcePollOutput {
    PluginFeedItem* items; /* host alloc of count * sizeof(PluginFeedItem) */
    uint32_t count;
    uint32_t reserved;
    uint8_t* cursor; /* host alloc of cursor_len bytes */
    uint64_t cursor_len;
} SourcePollOutput;

typedef struct SourceDescriptor {
    int32_t (*create)(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* status);
    AbiStr (*describe)(void* instance, const HostApi* host);
    int32_t (*poll)(void* instance, const AbiStr* cursor, const HostApi* host, SourcePollOutput* output,
                    PluginStatus* status);
    int32_t (*destroy)(void* instance);
} SourceDescriptor;

/* The export every plug-in provides. */
typedef uint32_t (*CvPluginInitFn)(const HostApi* host, Registrar* registrar);

#ifdef __cplusplus
}
#endif

/* ---- layout checks ---- */
#ifdef __cplusplus
#define CV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

CV_STATIC_ASSERT(sizeof(void*) == 8, "64-bit pointers");
CV_STATIC_ASSERT(sizeof(AbiStr) == 16 && offsetof(AbiStr, ptr) == 0 && offsetof(AbiStr, len) == 8, "AbiStr");
CV_STATIC_ASSERT(sizeof(AbiBuf) == 16 && offsetof(AbiBuf, ptr) == 0 && offsetof(AbiBuf, len) == 8, "AbiBuf");
CV_STATIC_ASSERT(sizeof(PluginStatus) == 24 && offsetof(PluginStatus, data) == 8, "PluginStatus");
CV_STATIC_ASSERT(sizeof(LlmRequest) == 40 && offsetof(LlmRequest, system) == 0 && offsetof(LlmRequest, user) == 16 &&
                     offsetof(LlmRequest, max_tokens) == 32 && offsetof(LlmRequest, temperature) == 36,
                 "LlmRequest");
CV_STATIC_ASSERT(sizeof(HostApi) == 256, "HostApi");
CV_STATIC_ASSERT(offsetof(HostApi, abi_version) == 0 && offsetof(HostApi, alloc) == 8 && offsetof(HostApi, free) == 16 &&
                     offsetof(HostApi, alloc_buffer) == 24 && offsetof(HostApi, free_buffer) == 32 &&
                     offsetof(HostApi, log) == 40 && offsetof(HostApi, json_type) == 48 &&
                     offsetof(HostApi, json_member) == 56 && offsetof(HostApi, json_at) == 64 &&
                     offsetof(HostApi, json_str) == 72 && offsetof(HostApi, json_bool) == 80 &&
                     offsetof(HostApi, json_int) == 88 && offsetof(HostApi, json_float) == 96 &&
                     offsetof(HostApi, json_len) == 104 && offsetof(HostApi, context) == 112,
                 "HostApi slots 0 to 14");
CV_STATIC_ASSERT(offsetof(HostApi, llm) == 120 && offsetof(HostApi, state_get) == 128 &&
                     offsetof(HostApi, state_set) == 136 && offsetof(HostApi, state_delete) == 144 &&
                     offsetof(HostApi, state_keys) == 152 && offsetof(HostApi, db_open) == 160 &&
                     offsetof(HostApi, db_execute) == 168 && offsetof(HostApi, db_query) == 176 &&
                     offsetof(HostApi, db_close) == 184 && offsetof(HostApi, result_rows) == 192 &&
                     offsetof(HostApi, result_columns) == 200 && offsetof(HostApi, result_column_name) == 208 &&
                     offsetof(HostApi, result_cell) == 216 && offsetof(HostApi, is_cancelled) == 224 &&
                     offsetof(HostApi, sleep_ms) == 232 && offsetof(HostApi, now) == 240 &&
                     offsetof(HostApi, run_agent) == 248,
                 "HostApi slots 15 to 31");
CV_STATIC_ASSERT(sizeof(ToolDescriptor) == 64 && offsetof(ToolDescriptor, name) == 0 &&
                     offsetof(ToolDescriptor, description) == 16 && offsetof(ToolDescriptor, parameters) == 32 &&
                     offsetof(ToolDescriptor, ui) == 48,
                 "ToolDescriptor");
CV_STATIC_ASSERT(sizeof(PluginToolError) == 24 && offsetof(PluginToolError, code) == 0 &&
                     offsetof(PluginToolError, message) == 8,
                 "PluginToolError");
CV_STATIC_ASSERT(sizeof(PluginToolResult) == 80 && offsetof(PluginToolResult, success) == 0 &&
                     offsetof(PluginToolResult, content) == 8 && offsetof(PluginToolResult, monetary_micros) == 24 &&
                     offsetof(PluginToolResult, token_surcharge) == 32 && offsetof(PluginToolResult, duration_ms) == 40 &&
                     offsetof(PluginToolResult, data) == 48 && offsetof(PluginToolResult, visual) == 64,
                 "PluginToolResult");
CV_STATIC_ASSERT(sizeof(PluginToolFunctions) == 24 && offsetof(PluginToolFunctions, create) == 0 &&
                     offsetof(PluginToolFunctions, execute) == 8 && offsetof(PluginToolFunctions, destroy) == 16,
                 "PluginToolFunctions");
CV_STATIC_ASSERT(sizeof(Registrar) == 56 && offsetof(Registrar, register_tool) == 0 &&
                     offsetof(Registrar, register_hook) == 8 && offsetof(Registrar, register_source) == 16 &&
                     offsetof(Registrar, register_sink) == 24 && offsetof(Registrar, register_channel) == 32 &&
                     offsetof(Registrar, register_route) == 40 && offsetof(Registrar, host_data) == 48,
                 "Registrar");
CV_STATIC_ASSERT(sizeof(AbiMessage) == 48 && offsetof(AbiMessage, role) == 0 && offsetof(AbiMessage, content) == 16 &&
                     offsetof(AbiMessage, tool_call_id) == 32,
                 "AbiMessage");
CV_STATIC_ASSERT(sizeof(AbiHookOutcome) == 64 && offsetof(AbiHookOutcome, inject) == 0 &&
                     offsetof(AbiHookOutcome, inject_count) == 8 && offsetof(AbiHookOutcome, replace) == 16 &&
                     offsetof(AbiHookOutcome, reply) == 24 && offsetof(AbiHookOutcome, notice) == 40 &&
                     offsetof(AbiHookOutcome, suppress) == 56,
                 "AbiHookOutcome");
CV_STATIC_ASSERT(sizeof(HookKindDescriptor) == 48 && offsetof(HookKindDescriptor, create) == 0 &&
                     offsetof(HookKindDescriptor, before_user_message) == 8 &&
                     offsetof(HookKindDescriptor, after_turn) == 16 && offsetof(HookKindDescriptor, after_loop) == 24 &&
                     offsetof(HookKindDescriptor, merge_scope) == 32 && offsetof(HookKindDescriptor, destroy) == 40,
                 "HookKindDescriptor");
CV_STATIC_ASSERT(sizeof(ChannelKindDescriptor) == 16 && offsetof(ChannelKindDescriptor, run) == 8,
                 "ChannelKindDescriptor");
CV_STATIC_ASSERT(sizeof(AbiRouteRequest) == 80 && offsetof(AbiRouteRequest, first) == 0 &&
                     offsetof(AbiRouteRequest, second) == 16 && offsetof(AbiRouteRequest, third) == 32 &&
                     offsetof(AbiRouteRequest, headers) == 48 && offsetof(AbiRouteRequest, header_count) == 56 &&
                     offsetof(AbiRouteRequest, body) == 64,
                 "AbiRouteRequest");
CV_STATIC_ASSERT(sizeof(AbiRouteResponse) == 40 && offsetof(AbiRouteResponse, status) == 0 &&
                     offsetof(AbiRouteResponse, body) == 8 && offsetof(AbiRouteResponse, content_type) == 24,
                 "AbiRouteResponse");
CV_STATIC_ASSERT(sizeof(RouteHandlerDescriptor) == 8, "RouteHandlerDescriptor");
CV_STATIC_ASSERT(sizeof(SinkReport) == 80 && offsetof(SinkReport, session_id) == 48, "SinkReport");
CV_STATIC_ASSERT(sizeof(SinkDescriptor) == 24, "SinkDescriptor");
CV_STATIC_ASSERT(sizeof(PluginFeedItem) == 64 && offsetof(PluginFeedItem, title) == 16 &&
                     offsetof(PluginFeedItem, link) == 32 && offsetof(PluginFeedItem, description) == 48,
                 "PluginFeedItem");
CV_STATIC_ASSERT(sizeof(SourcePollOutput) == 32 && offsetof(SourcePollOutput, count) == 8 &&
                     offsetof(SourcePollOutput, cursor) == 16 && offsetof(SourcePollOutput, cursor_len) == 24,
                 "SourcePollOutput");
CV_STATIC_ASSERT(sizeof(SourceDescriptor) == 32 && offsetof(SourceDescriptor, describe) == 8 &&
                     offsetof(SourceDescriptor, poll) == 16 && offsetof(SourceDescriptor, destroy) == 24,
                 "SourceDescriptor");

#endif /* CORVANE_PLUGIN_HOST_ABI_CV_PLUGIN_H */
