#pragma once
// The sinks' reach made from the kernel itself, for those that hold it: the
// composition, and the runs that hold it weakly and read its services when
// they deliver.
#include <memory>

#include "brenlow/outbound/outbound.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::outbound {

// The kernel's parts and its services as they are now; empty without a kernel.
inline SinkReach sink_reach(const std::shared_ptr<corvane::Kernel>& kernel) {
    if (!kernel) return {};
    SinkReach reach;
    reach.conversations = kernel;
    reach.turns = std::shared_ptr<corvane::TurnEngine>(kernel, &kernel->turns());
    reach.templates = std::shared_ptr<corvane::TemplateShelf>(kernel, &kernel->templates());
    reach.message_store = kernel->message_store();
    reach.workflows = kernel->workflow_service();
    return reach;
}

}  // namespace brenlow::outbound
