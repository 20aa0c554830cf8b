#pragma once
// The sinks' reach made from the kernel itself, for those that hold it: the
// composition, and the runs that hold it weakly and read its services when
// they deliver.
#include <memory>

#include "brenlow/outbound/outbound.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::outbound {

// The kernel's parts and its services as they are now; empty without a kernel.
SinkReach sink_reach(const std::shared_ptr<corvane::Kernel>& kernel);

}  // namespace brenlow::outbound
