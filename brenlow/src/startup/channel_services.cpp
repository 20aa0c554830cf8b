#include "brenlow/startup/channel_services.hpp"

#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::startup {

channels::Services channel_parts(const std::shared_ptr<corvane::Kernel>& kernel) {
    const corvane::KernelParts parts(kernel);
    return channels::Services{parts.runner,    parts.slots,    parts.conversations, parts.templates,
                              parts.sessions, parts.processes, parts.tools};
}

}  // namespace brenlow::startup
