// A C++ plug-in whose functions throw: the host must contain every one.
#include <cstring>
#include <stdexcept>

#include "corvane_plugin_host/abi/cv_plugin.h"

namespace {

// Pairs callbacks that throw with just enough working ones to reach them: a successful create
// hands out a null instance, which is enough because no callback keeps state. Some callbacks write
// to their outputs before they throw, so a test can see what becomes of a half-finished result.
// THROW_IN_INIT selects a library whose init throws after one registration; without it, init
// registers all the kinds and returns normally.
AbiStr str(const char* text) { return AbiStr{reinterpret_cast<const uint8_t*>(text), std::strlen(text)}; }

// Throws only when the "throw" setting is true; otherwise creation succeeds, so the throwing
// callbacks after it can be reached.
int32_t create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus*) {
    if (host->json_bool(host, host->json_member(host, config, str("throw")))) throw std::runtime_error("create");
    *instance = nullptr;
    return 0;
}
// Both the message and the outcome are already changed when the exception leaves.
void before(void*, AbiMessage* message, const HostApi*, AbiHookOutcome* outcome) {
    message->content = str("changed before the throw");
    outcome->suppress = 1;
    throw std::runtime_error("before_user_message");
}
void after_turn(void*, const AbiMessage*, const AbiMessage*, const HostApi*, AbiStr* notice) {
    *notice = str("never seen");
    // An int is not derived from std::exception, so only a catch-all handler or one for int stops
    // it.
    throw 42;
}
void after_loop(void*, AbiStr, const HostApi*) { throw std::logic_error("after_loop"); }
void merge_scope(void*, AbiStr, AbiStr, const HostApi*) { throw std::logic_error("merge_scope"); }
// This is an ordinary function and not a C++ destructor, so the exception does travel on to the
// caller.
void destroy(void*) { throw std::runtime_error("destroy"); }

const HookKindDescriptor hook_kind = {create, before, after_turn, after_loop, merge_scope, destroy};

int32_t route(void*, const AbiRouteRequest*, const HostApi*, AbiRouteResponse* response, PluginStatus*) {
    // Sets a status first, so the response is partly filled when the throw happens.
    response->status = 202;
    throw std::runtime_error("route");
}
const RouteHandlerDescriptor route_handler = {route};

int32_t source_create(const JsonValue*, const HostApi*, void** instance, PluginStatus*) {
    *instance = nullptr;
    return 0;
}
AbiStr source_describe(void*, const HostApi*) { throw std::runtime_error("describe"); }
int32_t source_destroy(void*) { return 0; }
// Creation works and describing throws; the poll slot is null.
const SourceDescriptor source_kind = {source_create, source_describe, nullptr, source_destroy};

int32_t source_create_throwing(const JsonValue*, const HostApi*, void**, PluginStatus*) {
    throw std::runtime_error("source create");
}
// The remaining slots can be null because create never yields an instance to use them with.
const SourceDescriptor throwing_source_kind = {source_create_throwing, nullptr, nullptr, nullptr};

int32_t channel_create(const JsonValue*, const HostApi*, void** instance, PluginStatus*) {
    *instance = nullptr;
    return 0;
}
int32_t channel_run(void*, const HostApi*) { throw std::runtime_error("run"); }
const ChannelKindDescriptor channel_kind = {channel_create, channel_run};

int32_t channel_create_throwing(const JsonValue*, const HostApi*, void**, PluginStatus*) {
    throw std::runtime_error("channel create");
}
// Shares channel_run with the kind above, so the two differ only in whether create already throws.
const ChannelKindDescriptor throwing_create_channel_kind = {channel_create_throwing, channel_run};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi* host, Registrar* reg) {
#ifdef THROW_IN_INIT
    // Registering before the throw means that init fails with one hook kind already handed to the
    // registrar.
    reg->register_hook(reg, str("throwing_init_kind"), &hook_kind);
    throw std::runtime_error("init");
#else
    reg->register_hook(reg, str("throwing_hook"), &hook_kind);
    reg->register_route(reg, str("throwing_route"), str("/plugin/throwing"), 7, &route_handler);
    reg->register_source(reg, str("throwing_name_source"), &source_kind);
    reg->register_source(reg, str("throwing_create_source"), &throwing_source_kind);
    reg->register_channel(reg, str("throwing_channel"), &channel_kind);
    reg->register_channel(reg, str("throwing_create_channel"), &throwing_create_channel_kind);
    return CV_ABI_VERSION;
#endif
}
