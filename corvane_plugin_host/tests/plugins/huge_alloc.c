/* A plug-in whose init asks the host for more than the signed 64-bit range. */
#include <string.h>

#include "corvane_plugin_host/abi/cv_plugin.h"

static const HookKindDescriptor kind = {NULL, NULL, NULL, NULL, NULL, NULL};

__attribute__((visibility("default"))) uint32_t cv_plugin_init(const HostApi* host, Registrar* reg) {
    AbiStr name = {(const uint8_t*)"huge_alloc_kind", 15};
    reg->register_hook(reg, name, &kind);
    void* p = host->alloc(host, 9223372036854775808ull);
    (void)p;
    return CV_ABI_VERSION;
}
