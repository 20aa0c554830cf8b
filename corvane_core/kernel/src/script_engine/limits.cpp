#include "corvane/script_engine/limits.hpp"

#include <atomic>

namespace corvane::script_engine {
namespace {

std::atomic<std::uint64_t> js_runtime_bytes{MemoryLimits::kDefaultJsRuntimeBytes};
std::atomic<std::uint64_t> rhai_value_bytes{MemoryLimits::kDefaultRhaiValueBytes};

}  // namespace

void set_memory_limits(const MemoryLimits& limits) {
    js_runtime_bytes.store(limits.js_runtime_bytes, std::memory_order_relaxed);
    rhai_value_bytes.store(limits.rhai_value_bytes, std::memory_order_relaxed);
}

MemoryLimits memory_limits() {
    return {js_runtime_bytes.load(std::memory_order_relaxed), rhai_value_bytes.load(std::memory_order_relaxed)};
}

}  // namespace corvane::script_engine
