// alloc and free: one allocator for both pairs of slots and for every buffer
// the host frees after a plug-in handed it over.
#include <cstdlib>
#include <limits>

#include "callbacks.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host::callbacks {

namespace {
// Stands for a block of no bytes: never NULL, never read, never freed.
std::uint8_t* const kEmptyBlock = reinterpret_cast<std::uint8_t*>(std::uintptr_t{1});
}  // namespace

void* host_alloc(const HostApi*, uint64_t size) {
    if (size == 0) return kEmptyBlock;
    if (size > static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw HostFailure("plugin asked for an allocation beyond the signed 64-bit range");
    void* block = std::calloc(static_cast<std::size_t>(size), 1);
    if (!block) std::abort();  // out of memory is fatal in the host
    return block;
}

void host_free(const HostApi*, AbiBuf buf) {
    if (!buf.ptr || buf.len == 0 || buf.ptr == kEmptyBlock) return;
    std::free(buf.ptr);
}

}  // namespace corvane::plugin_host::callbacks
