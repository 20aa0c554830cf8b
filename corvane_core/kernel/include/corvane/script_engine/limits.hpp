#pragma once
// How much memory one script run may take, the same for every script of the
// process. The server sets it from server.yaml (`scripts`) before it compiles
// any script; the command-line programs keep the defaults.
#include <cstdint>

namespace corvane::script_engine {

struct MemoryLimits {
    static constexpr std::uint64_t kDefaultJsRuntimeBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kDefaultRhaiValueBytes = std::uint64_t{16} << 20;
    // Everything one JavaScript runtime allocates (the engine's own limit);
    // past it the script fails with "out of memory". 0: no limit.
    std::uint64_t js_runtime_bytes = kDefaultJsRuntimeBytes;
    // The largest string, blob, array or map a Rhai call may make (nested
    // values included); taken by each script when it is compiled. 0: no limit.
    std::uint64_t rhai_value_bytes = kDefaultRhaiValueBytes;
};

void set_memory_limits(const MemoryLimits& limits);
MemoryLimits memory_limits();

}  // namespace corvane::script_engine
