#include "brenlow/startup/kernel_parts.hpp"

#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::startup {

channels::KernelParts channel_parts(const std::shared_ptr<corvane::Kernel>& kernel) {
    if (!kernel) return {};
    channels::KernelParts parts;
    parts.kernel = kernel;
    parts.conversations = corvane::conversations_of(kernel);
    parts.templates = corvane::templates_of(kernel);
    parts.sessions = corvane::sessions_of(kernel);
    parts.processes = corvane::processes_of(kernel);
    parts.tools = corvane::tools_of(kernel);
    return parts;
}

}  // namespace brenlow::startup
