#pragma once
// The process's script memory limits, changed for the life of one object.
#include "corvane/script_engine/limits.hpp"

namespace corvane::testkit {

class ScopedMemoryLimits {
public:
    explicit ScopedMemoryLimits(script_engine::MemoryLimits limits) : saved_(script_engine::memory_limits()) {
        script_engine::set_memory_limits(limits);
    }
    ~ScopedMemoryLimits() { script_engine::set_memory_limits(saved_); }
    ScopedMemoryLimits(const ScopedMemoryLimits&) = delete;
    ScopedMemoryLimits& operator=(const ScopedMemoryLimits&) = delete;

private:
    script_engine::MemoryLimits saved_;
};

}  // namespace corvane::testkit
