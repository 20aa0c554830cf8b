#include "brenlow/startup/kernel_parts.hpp"

#include "corvane/kernel/kernel.hpp"

namespace brenlow::startup {

channels::KernelParts channel_parts(const std::shared_ptr<corvane::Kernel>& kernel) {
    if (!kernel) return {};
    channels::KernelParts parts;
    parts.kernel = kernel;
    parts.conversations = kernel;
    parts.templates = std::shared_ptr<corvane::TemplateShelf>(kernel, &kernel->templates());
    parts.sessions = std::shared_ptr<const corvane::SessionTable>(kernel, &kernel->sessions());
    parts.processes = std::shared_ptr<const corvane::ProcessTable>(kernel, &kernel->processes());
    parts.tools = std::shared_ptr<corvane::ToolCatalog>(kernel, &kernel->tools());
    return parts;
}

}  // namespace brenlow::startup
