/* A plug-in that registers one of everything: a tool, a hook kind, a sink
 * kind, a source kind, a channel kind and a route. Tests reach its records
 * through the cv_test_* exports. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "corvane_plugin_host/abi/cv_plugin.h"

/* Registers kinds for the plug-in's extension points and lets tests steer them from outside: the
   hook and the route pick a branch by comparing the message content or request body with fixed
   words, while most create functions read a "fail" setting. What the callbacks observe goes into
   file-level statics, which the exported readers hand back afterwards. These statics are shared by
   all instances in one loaded library, so a later call overwrites an earlier record, except for
   the running destroy count. Init fills its own records before it registers anything. */
#define EXPORT __attribute__((visibility("default")))

/* The result borrows the text and leaves out the terminator, so it suits literals and static
   buffers that outlive the call. */
static AbiStr str(const char* text) {
    AbiStr s = {(const uint8_t*)text, strlen(text)};
    return s;
}

/* The length test comes first, so "inject" does not match "inject_null", and memcmp is skipped for
   empty strings, whose pointer may be null. */
static int equals(AbiStr s, const char* text) {
    size_t n = strlen(text);
    return s.len == n && (n == 0 || memcmp(s.ptr, text, n) == 0);
}

/* A host buffer holding `text`, for the host to take. */
static AbiBuf buf(const HostApi* host, const char* bytes, size_t n) {
    AbiBuf b;
    /* The memory must come from the host's allocator because the host takes it over; it holds
       exactly n bytes with no terminator. */
    b.ptr = (uint8_t*)host->alloc(host, n);
    b.len = n;
    if (n) memcpy(b.ptr, bytes, n);
    return b;
}

/* ---- what the tests read back ---- */
static uint32_t init_abi_version;
/* The -1 start tells a callback that never ran apart from one that stored 0 or 1. */
static int init_context_null = -1;
static int hook_context_set = -1;
static int destroy_count;
static int init_alloc_zero_is_one = -1;
static char channel_log[1024];
static int channel_run_result = -100;
static char route_seen[256];

EXPORT uint32_t cv_test_init_abi_version(void) { return init_abi_version; }
EXPORT int cv_test_init_context_null(void) { return init_context_null; }
EXPORT int cv_test_hook_context_set(void) { return hook_context_set; }
EXPORT int cv_test_destroy_count(void) { return destroy_count; }
EXPORT int cv_test_alloc_zero_is_one(void) { return init_alloc_zero_is_one; }
EXPORT const char* cv_test_channel_log(void) { return channel_log; }
EXPORT int cv_test_channel_run_result(void) { return channel_run_result; }
EXPORT const char* cv_test_route_seen(void) { return route_seen; }

/* ---- hook kind "full_hook" ---- */
static int hook_instance_token;

/* An integer "fail" becomes the status itself, so {"fail":3} returns 3 and leaves the instance
   unset. A value of another type is ignored and creation succeeds with the address of a static
   token, which needs no freeing. */
static int32_t hook_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* error) {
    const JsonValue* fail = host->json_member(host, config, str("fail"));
    if (host->json_type(host, fail) == CV_JSON_INTEGER) return (int32_t)host->json_int(host, fail);
    *instance = &hook_instance_token;
    return 0;
}

/* Clearing the whole struct first means that fields other than role and content reach the host as
   zero or null. */
static AbiMessage message(const char* role, const char* content) {
    AbiMessage m;
    memset(&m, 0, sizeof m);
    m.role = str(role);
    m.content = str(content);
    return m;
}

static char notice_text[512];

/* At most one branch runs per message, and content that matches no word leaves the outcome as the
   host prepared it. */
static void hook_before(void* instance, AbiMessage* msg, const HostApi* host, AbiHookOutcome* out) {
    /* Records 1 only if the host supplied a call context and also handed back the very instance
       that hook_create returned. */
    hook_context_set = host->context != NULL && instance == &hook_instance_token;
    AbiStr c = msg->content;
    if (equals(c, "inject")) {
        /* The array is allocated by the host, while the strings inside it are literals that stay
           valid after the return. */
        AbiMessage* list = (AbiMessage*)host->alloc(host, 2 * sizeof(AbiMessage));
        list[0] = message("system", "injected one");
        list[1] = message("assistant", "injected two");
        out->inject = list;
        out->inject_count = 2;
    } else if (equals(c, "inject_null")) {
        /* A count of 2 without an array: a reader that trusted the count alone would follow a null
           pointer. */
        out->inject = NULL;
        out->inject_count = 2;
    } else if (equals(c, "replace")) {
        AbiMessage* one = (AbiMessage*)host->alloc(host, sizeof(AbiMessage));
        *one = message("user", "replaced");
        out->replace = one;
    } else if (equals(c, "reply")) {
        out->reply = buf(host, "hook reply", 10);
    } else if (equals(c, "reply_empty")) {
        /* A non-null pointer with length 0 makes a reply that is set but empty, unlike the
           untouched reply of the other branches. */
        static uint8_t spare[1];
        out->reply.ptr = spare;
        out->reply.len = 0;
    } else if (equals(c, "notice")) {
        out->notice = buf(host, "hook notice", 11);
    } else if (equals(c, "suppress")) {
        out->suppress = 1;
    } else if (equals(c, "rewrite")) {
        /* Changes the incoming message in place, whereas "replace" hands over a new message
           through the outcome. */
        msg->content = str("rewritten");
    } else if (equals(c, "role")) {
        msg->role = str("Assistant");
    } else if (equals(c, "llm")) {
        /* The same request struct serves both calls, so anything not overwritten in between
           carries over: system keeps its pointer and only loses its length. The answers go to
           separate views because both are printed after the second call. */
        LlmRequest req;
        memset(&req, 0, sizeof req);
        req.system = str("be brief");
        req.user = str("first question");
        req.max_tokens = 256;
        req.temperature = 0.2f;
        AbiStr a, b;
        int32_t s1 = host->llm(host, &req, &a);
        req.system.len = 0; /* a pointer with no length: no system prompt */
        req.user = str("second question");
        req.max_tokens = 0;
        req.temperature = NAN;
        int32_t s2 = host->llm(host, &req, &b);
        /* Both answers are still readable here. */
        int n = snprintf(notice_text, sizeof notice_text, "%d:%.*s|%d:%.*s", s1, (int)a.len, (const char*)a.ptr, s2,
                         (int)b.len, (const char*)b.ptr);
        out->notice = buf(host, notice_text, (size_t)n);
    } else if (equals(c, "state")) {
        /* With a store and a user id in the context, the set and get return 0, member a reads back
           as 1, and "User" is refused for its capital letter, so the notice starts "set=0 get=0
           a=1 bad=1". */
        int32_t set = host->state_set(host, str("user"), str("k"), str("{\"a\":1}"));
        const JsonValue* v = NULL;
        int32_t get = host->state_get(host, str("user"), str("k"), &v);
        const JsonValue* a = host->json_member(host, v, str("a"));
        int32_t bad = host->state_set(host, str("User"), str("k"), str("1"));
        AbiStr reply;
        /* Only the status of this call is reported; the reply is not read. */
        int32_t run = host->run_agent(host, str("helper"), str("s"), str(""), str("m"), &reply);
        int n = snprintf(notice_text, sizeof notice_text, "set=%d get=%d a=%lld bad=%d run=%d", set, get,
                         (long long)host->json_int(host, a), bad, run);
        out->notice = buf(host, notice_text, (size_t)n);
    }
}

static void hook_after_turn(void* instance, const AbiMessage* user, const AbiMessage* assistant, const HostApi* host,
                            AbiStr* notice) {
    *notice = str(user ? "after turn with user" : "after turn without user");
}

/* The instance is a static token, so there is nothing to free and counting the calls is enough. */
static void hook_destroy(void* instance) { destroy_count++; }

/* The slots are positional: create, before message, after turn, after loop, merge scope, destroy.
   The two nulls are the loop and merge slots, which this kind does not implement. */
static const HookKindDescriptor hook_kind = {hook_create, hook_before, hook_after_turn, NULL, NULL, hook_destroy};

/* ---- hook kind "bare_hook": no functions at all ---- */
static const HookKindDescriptor bare_hook_kind = {NULL, NULL, NULL, NULL, NULL, NULL};

/* ---- channel kind "full_channel" ---- */
typedef struct {
    char template_name[64];
    char session[64];
} ChannelConfig;
/* One static record backs every channel instance, so creating a second channel replaces the
   settings of the first. */
static ChannelConfig channel_config;

/* Truncates to cap - 1 bytes and always terminates, so a 64-byte field keeps at most 63 bytes. An
   empty value gives an empty string without reading its pointer. */
static void copy_member(const HostApi* host, const JsonValue* config, const char* name, char* out, size_t cap) {
    AbiStr s = host->json_str(host, host->json_member(host, config, str(name)));
    size_t n = s.len < cap - 1 ? (size_t)s.len : cap - 1;
    if (n) memcpy(out, s.ptr, n);
    out[n] = 0;
}

/* Both settings are copied into static storage, so channel_run does not depend on the
   configuration still being alive. */
static int32_t channel_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* error) {
    const JsonValue* fail = host->json_member(host, config, str("fail"));
    if (host->json_type(host, fail) == CV_JSON_INTEGER) return (int32_t)host->json_int(host, fail);
    copy_member(host, config, "template", channel_config.template_name, sizeof channel_config.template_name);
    copy_member(host, config, "session", channel_config.session, sizeof channel_config.session);
    *instance = &channel_config;
    return 0;
}

/* Runs two turns with the same template, session and user, so the second answer can show whether
   the first turn was remembered. */
static int32_t channel_run(void* instance, const HostApi* host) {
    ChannelConfig* cfg = (ChannelConfig*)instance;
    AbiStr r1, r2;
    int32_t s1 = host->run_agent(host, str(cfg->template_name), str(cfg->session), str("channel-user"),
                                 str("my name is Ada"), &r1);
    int32_t s2 = host->run_agent(host, str(cfg->template_name), str(cfg->session), str("channel-user"),
                                 str("what is my name"), &r2);
    /* A null pointer must not reach the %s conversion, even with precision 0, so an absent reply
       is printed as an empty string. */
    snprintf(channel_log, sizeof channel_log, "%d:%.*s|%d:%.*s", s1, (int)r1.len, r1.ptr ? (const char*)r1.ptr : "",
             s2, (int)r2.len, r2.ptr ? (const char*)r2.ptr : "");
    host->log(host, CV_LOG_INFO, str(channel_log));
    /* Packs both statuses into one number: a failure with 1 in the first turn gives 10, in the
       second 1, and two successes give 0. */
    channel_run_result = s1 * 10 + s2;
    return channel_run_result;
}

static const ChannelKindDescriptor channel_kind = {channel_create, channel_run};
/* Has a working create but no run function, which gives the host an incomplete descriptor to deal
   with. */
static const ChannelKindDescriptor broken_channel_kind = {channel_create, NULL};

/* ---- route ---- */
static int32_t route_handle(void* unused, const AbiRouteRequest* req, const HostApi* host, AbiRouteResponse* resp,
                            PluginStatus* error) {
    AbiStr reply;
    int32_t llm_status = -1, run_status = -1;
    LlmRequest lr;
    memset(&lr, 0, sizeof lr);
    lr.user = str("hi");
    lr.temperature = NAN;
    llm_status = host->llm(host, &lr, &reply);
    run_status = host->run_agent(host, str("t"), str("s"), str(""), str("m"), &reply);
    /* Written before the body is looked at, so every request leaves a record. reply was passed to
       both calls, so reply_null describes it as run_agent left it. */
    snprintf(route_seen, sizeof route_seen, "unused=%d headers=%s count=%u llm=%d run=%d reply_null=%d",
             unused == NULL, req->headers ? "set" : "null", req->header_count, llm_status, run_status,
             reply.ptr == NULL && reply.len == 0);
    /* Reports success without touching the response. */
    if (equals(req->body, "nothing")) return 0;
    if (equals(req->body, "invalid")) {
        resp->status = 200;
        /* The byte 0xFF never occurs in UTF-8. The literal is split because a hex escape would
           otherwise take the following b as another digit. */
        resp->body = buf(host, "a\xff" "b", 3);
        return 0;
    }
    char text[256];
    /* Request strings carry a length and need not be terminated, hence the explicit precision for
       each of them. */
    int n = snprintf(text, sizeof text, "%.*s %.*s %.*s body=%.*s", (int)req->first.len, (const char*)req->first.ptr,
                     (int)req->second.len, (const char*)req->second.ptr, (int)req->third.len,
                     (const char*)req->third.ptr, (int)req->body.len, (const char*)req->body.ptr);
    resp->status = 201;
    resp->body = buf(host, text, (size_t)n);
    resp->content_type = buf(host, "text/plain", 10);
    return 0;
}

static const RouteHandlerDescriptor route_handler = {route_handle};

/* ---- source kind "full_source" and sink kind "full_sink" ---- */
static int source_token;
static int32_t source_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* status) {
    const JsonValue* fail = host->json_member(host, config, str("fail"));
    if (host->json_type(host, fail) == CV_JSON_INTEGER) return (int32_t)host->json_int(host, fail);
    *instance = &source_token;
    return 0;
}
static AbiStr source_describe(void* instance, const HostApi* host) { return str("full source"); }
/* Reports success and leaves the output as the host prepared it. */
static int32_t source_poll(void* instance, const AbiStr* cursor, const HostApi* host, SourcePollOutput* output,
                           PluginStatus* status) {
    return 0;
}
static int32_t source_destroy(void* instance) { return 0; }
static const SourceDescriptor source_kind = {source_create, source_describe, source_poll, source_destroy};

static int32_t sink_create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* status) {
    return 0;
}
static int32_t sink_deliver(void* instance, const SinkReport* report, const HostApi* host, PluginStatus* status) {
    return 0;
}
static int32_t sink_destroy(void* instance) { return 0; }
static const SinkDescriptor sink_kind = {sink_create, sink_deliver, sink_destroy};

/* ---- init ---- */
EXPORT uint32_t cv_plugin_init(const HostApi* host, Registrar* reg) {
    init_abi_version = host->abi_version;
    init_context_null = host->context == NULL;
    /* A zero-size request is expected to give the address 1, which is non-null but must not be
       dereferenced. */
    init_alloc_zero_is_one = host->alloc(host, 0) == (void*)1;
    host->log(host, CV_LOG_INFO, str("full plugin initialised"));

    ToolDescriptor tool;
    memset(&tool, 0, sizeof tool);
    tool.name = str("full_tool");
    tool.description = str("a tool of the full plug-in");
    tool.parameters = str("{\"type\":\"object\"}");
    reg->register_tool(reg, str("full_tool"), tool, NULL);
    /* Offers the same tool again with a null, zero-length name, although its descriptor still says
       "full_tool". */
    AbiStr none = {NULL, 0};
    reg->register_tool(reg, none, tool, NULL);

    /* Descriptors are passed by address, so they are static and outlive init; the tool descriptor
       is passed by value and can live on the stack. */
    reg->register_hook(reg, str("full_hook"), &hook_kind);
    reg->register_hook(reg, str("bare_hook"), &bare_hook_kind);
    reg->register_sink(reg, str("full_sink"), &sink_kind);
    reg->register_source(reg, str("full_source"), &source_kind);
    /* Differs from the name above only in case. */
    reg->register_source(reg, str("Full_Source"), &source_kind);
    reg->register_channel(reg, str("full_channel"), &channel_kind);
    reg->register_channel(reg, str("broken_channel"), &broken_channel_kind);
    reg->register_route(reg, str("full_route"), str("/plugin/full"), 1, &route_handler);
    return CV_ABI_VERSION;
}
