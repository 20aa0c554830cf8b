/*
 * Copies the kernel services that sink deliveries and their checks use into one SinkReach record.
 */
#include "brenlow/outbound/kernel_reach.hpp"

#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/service_slots.hpp"

namespace brenlow::outbound {

SinkReach sink_reach(const corvane::KernelParts& kernel) {
    // An empty kernel gives a default SinkReach, returned before slots is dereferenced.
    if (!kernel) return {};
    SinkReach reach;
    reach.conversations = kernel.conversations;
    reach.runner = kernel.runner;
    reach.templates = kernel.templates;
    reach.message_store = kernel.slots->message_store();
    reach.workflows = kernel.slots->workflow_service();
    reach.sessions = kernel.sessions;
    return reach;
}

}  // namespace brenlow::outbound
