#include "brenlow/outbound/kernel_reach.hpp"

#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::outbound {

SinkReach sink_reach(const std::shared_ptr<corvane::Kernel>& kernel) {
    if (!kernel) return {};
    SinkReach reach;
    reach.conversations = corvane::conversations_of(kernel);
    reach.turns = corvane::turns_of(kernel);
    reach.templates = corvane::templates_of(kernel);
    reach.message_store = corvane::message_store_of(kernel);
    reach.workflows = corvane::workflow_service_of(kernel);
    reach.sessions = corvane::sessions_of(kernel);
    return reach;
}

}  // namespace brenlow::outbound
