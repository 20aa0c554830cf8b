#include "corvane/kernel/kernel_parts.hpp"

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"

namespace corvane {

namespace {

// An aliasing pointer to one part of `kernel`, sharing its ownership.
template <class Part>
std::shared_ptr<Part> part_of(const std::shared_ptr<Kernel>& kernel, Part& part) {
    return std::shared_ptr<Part>(kernel, &part);
}

}  // namespace

std::shared_ptr<Conversations> conversations_of(const std::shared_ptr<Kernel>& kernel) { return kernel; }

std::shared_ptr<ProcessControl> process_control_of(const std::shared_ptr<Kernel>& kernel) { return kernel; }

std::shared_ptr<KernelHandle> handle_of(const std::shared_ptr<Kernel>& kernel) { return kernel; }

std::shared_ptr<const ProcessTable> processes_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of<const ProcessTable>(kernel, kernel->processes()) : nullptr;
}

std::shared_ptr<SessionTable> sessions_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->sessions()) : nullptr;
}

std::shared_ptr<BudgetBook> budgets_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->budgets()) : nullptr;
}

std::shared_ptr<TemplateShelf> templates_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->templates()) : nullptr;
}

std::shared_ptr<HookRegistry> hooks_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->hooks()) : nullptr;
}

std::shared_ptr<ToolCatalog> tools_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->tools()) : nullptr;
}

std::shared_ptr<TurnEngine> turns_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? part_of(kernel, kernel->turns()) : nullptr;
}

std::shared_ptr<UserRegistry> user_registry_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? kernel->user_registry() : nullptr;
}

std::shared_ptr<WorkflowService> workflow_service_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? kernel->workflow_service() : nullptr;
}

std::shared_ptr<MessageBackend> message_store_of(const std::shared_ptr<Kernel>& kernel) {
    return kernel ? kernel->message_store() : nullptr;
}

}  // namespace corvane
