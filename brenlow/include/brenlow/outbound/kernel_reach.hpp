#pragma once
// The sinks' reach made from the kernel parts, for those that hold them: the
// composition, and the runs that hold them weakly and read the kernel's
// services when they deliver.
#include <memory>

#include "brenlow/outbound/outbound.hpp"
#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::outbound {

// The kernel's parts and its services as they are now; empty without a kernel.
SinkReach sink_reach(const corvane::KernelParts& kernel);

}  // namespace brenlow::outbound
