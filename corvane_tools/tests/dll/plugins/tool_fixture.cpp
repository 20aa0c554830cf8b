// A plug-in with library tools for the DLL tool's tests, built as plug-in
// authors build one: "echo_tool" and "plain_tool", whose create and execute
// do what the configuration and the call's arguments ask, and "broken_tool",
// registered without functions. Tests read its counters through the cv_test_*
// exports.
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "corvane_plugin_host/abi/cv_plugin.h"

// C linkage keeps the names unmangled, so dlsym finds them by their plain spelling. Default
// visibility keeps them exported even when the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These belong to the loaded library, are shared by its tools and are never reset, so readers have
// to compare values from before and after a call.
std::atomic<int> init_count{0};
std::atomic<int> create_count{0};
std::atomic<int> null_config_count{0};
std::atomic<int> execute_count{0};
std::atomic<int> destroy_count{0};

// The result points at the text without copying it, so the text must live as long as the AbiStr is
// used. The length stops at the first zero byte.
AbiStr str(const char* text) { return AbiStr{reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

// A null pointer from the host becomes an empty string, so callers cannot tell a missing member
// from an empty one.
std::string text_of(const HostApi* host, const JsonValue* value) {
    AbiStr s = host->json_str(host, value);
    return s.ptr ? std::string(reinterpret_cast<const char*>(s.ptr), s.len) : std::string();
}

const JsonValue* member(const HostApi* host, const JsonValue* object, const char* key) {
    return host->json_member(host, object, str(key));
}

// A host buffer holding `bytes`, for the host to take over.
AbiBuf buffer(const HostApi* host, const std::string& bytes) {
    // The memory comes from the host's allocator because the host takes it over. The copy is
    // skipped for no bytes, since memcpy must not be given a null pointer even with length zero.
    AbiBuf b{static_cast<uint8_t*>(host->alloc(host, bytes.size())), bytes.size()};
    if (!bytes.empty()) std::memcpy(b.ptr, bytes.data(), bytes.size());
    return b;
}

// Made by create, read by execute and deleted by destroy; between those calls the host holds it as
// a plain void pointer.
struct Instance {
    std::string label;
};

// The create message must outlive the call: the host reads it after return.
thread_local std::string create_message;

// Success means returning 0 with *instance set. Both failure paths, a status code and an
// exception, leave before the instance is allocated, so nothing is left for destroy to free.
int32_t create(const JsonValue* config, const HostApi* host, void** instance, PluginToolError* error) {
    ++create_count;
    if (!config) ++null_config_count;
    const JsonValue* status = member(host, config, "create_status");
    // Any integer takes this branch, so a configuration that wants a working tool leaves
    // create_status out. A status of 7 with "bad config" ends up as "tool create failed (7): bad
    // config".
    if (host->json_type(host, status) == CV_JSON_INTEGER) {
        create_message = host->json_bool(host, member(host, config, "invalid_message"))
                             ? std::string("\xFF\xFE")
                             : text_of(host, member(host, config, "create_message"));
        // This points into the thread's create_message and stays valid until the next failing
        // create on the same thread overwrites it.
        error->message = AbiStr{reinterpret_cast<const uint8_t*>(create_message.data()), create_message.size()};
        return static_cast<int32_t>(host->json_int(host, status));
    }
    if (host->json_bool(host, member(host, config, "create_throws"))) throw std::runtime_error("create");
    *instance = new Instance{text_of(host, member(host, config, "label"))};
    return 0;
}

// There are two ways to fail: a nonzero return value, reported as a status, or a return of 0 with
// the lowest success bit clear, which keeps the content as the message. The count goes up first,
// so throwing calls are counted too.
int32_t execute(void* instance, const JsonValue* args, const HostApi* host, PluginToolResult* result) {
    ++execute_count;
    const auto* self = static_cast<const Instance*>(instance);
    const std::string mode = text_of(host, member(host, args, "mode"));
    if (mode == "fail") return static_cast<int32_t>(host->json_int(host, member(host, args, "status")));
    if (mode == "throw") throw std::runtime_error("execute");
    if (mode == "flag") {
        // Only the lowest bit of the success byte counts.
        result->success = static_cast<uint8_t>(host->json_int(host, member(host, args, "success")));
        result->content = buffer(host, "flag");
        return 0;
    }
    if (mode == "invalid_utf8") {
        result->success = 1;
        // The literal is split because a hex escape takes every hex digit that follows it, and "b"
        // is one.
        result->content = buffer(host, "a\xFF" "b");
        return 0;
    }
    if (mode == "visual") {
        result->success = 1;
        result->content = buffer(host, "chart");
        // The data is malformed and the visual is valid, which shows that the host judges the two
        // separately.
        result->data = buffer(host, "{not json");
        result->visual = buffer(host, "{\"type\":\"chart\",\"data\":[1,2]}");
        return 0;
    }
    if (mode == "state") {
        // The call's context: the caller's session scope of the state store.
        const std::string value = "\"" + text_of(host, member(host, args, "value")) + "\"";
        // The value is passed as JSON text, hence the added quotes. Nothing is escaped, so test
        // values must contain no quotes or backslashes.
        const int32_t set = host->state_set(host, str("session"), str("dll_key"), str(value.c_str()));
        result->success = set == CV_OK;
        result->content = buffer(host, set == CV_OK ? "stored" : "no state");
        return 0;
    }
    if (mode == "empty") {
        result->success = 1;
        return 0;
    }
    // Anything else: an echo of the text argument, with data and a cost.
    result->success = 1;
    result->content = buffer(host, self->label + ":" + text_of(host, member(host, args, "text")));
    // The keys are out of order on purpose, so the test can see the order they have after the host
    // has parsed them.
    result->data = buffer(host, "{\"b\":2,\"a\":[1,{\"d\":0,\"c\":1}]}");
    result->monetary_micros = 1500;
    result->token_surcharge = 7;
    result->duration_ms = 42;
    return 0;
}

void destroy(void* instance) {
    ++destroy_count;
    delete static_cast<Instance*>(instance);
}

// One table serves both working tools. It is const, while registration takes a mutable pointer,
// hence the casts in cv_plugin_init.
const PluginToolFunctions functions = {create, execute, destroy};

const ToolDescriptor echo_descriptor = {
    str("echo"), str("Echoes its text"),
    str("{\"type\":\"object\",\"properties\":{\"text\":{\"type\":\"string\"}}}"), str("{\"icon\":\"E\"}")};
// Neither the parameters nor the ui parse as JSON, yet the tool still loads and gets default
// values for both.
const ToolDescriptor plain_descriptor = {str("plain_tool"), str("Plain"), str("not json"), str("{broken")};
const ToolDescriptor broken_descriptor = {str("broken_tool"), str(""), str("{}"), AbiStr{nullptr, 0}};

}  // namespace

EXPORT int cv_test_init_count() { return init_count; }
EXPORT int cv_test_create_count() { return create_count; }
EXPORT int cv_test_null_config_count() { return null_config_count; }
EXPORT int cv_test_execute_count() { return execute_count; }
EXPORT int cv_test_destroy_count() { return destroy_count; }

EXPORT uint32_t cv_plugin_init(const HostApi*, Registrar* registrar) {
    ++init_count;
    // The order matters: a file that gives no name gets the first tool registered.
    registrar->register_tool(registrar, str("echo_tool"), echo_descriptor, const_cast<PluginToolFunctions*>(&functions));
    registrar->register_tool(registrar, str("plain_tool"), plain_descriptor,
                             const_cast<PluginToolFunctions*>(&functions));
    // The registration itself goes through; the missing functions become an error only when a file
    // names this tool.
    registrar->register_tool(registrar, str("broken_tool"), broken_descriptor, nullptr);
    return CV_ABI_VERSION;
}
