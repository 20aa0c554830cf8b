/* A plug-in that registers one hook kind and returns INIT_RESULT from its
 * init. The kind's create returns CREATE_RESULT. */
#include <string.h>

#include "corvane_plugin_host/abi/cv_plugin.h"

#ifndef CREATE_RESULT
#define CREATE_RESULT 0
#endif

static int32_t create(const JsonValue* config, const HostApi* host, void** instance, PluginStatus* error) {
    return CREATE_RESULT;
}

static const HookKindDescriptor kind = {create, NULL, NULL, NULL, NULL, NULL};

__attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi* host, Registrar* reg) {
    AbiStr name = {(const uint8_t*)KIND_NAME, strlen(KIND_NAME)};
    reg->register_hook(reg, name, &kind);
    return (uint32_t)(INIT_RESULT);
}
