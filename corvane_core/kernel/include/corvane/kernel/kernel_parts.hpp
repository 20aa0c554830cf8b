#pragma once
// The parts and interfaces of a kernel that is held without its header: each
// a shared pointer that keeps the kernel alive, empty for an empty kernel.
// Holders that get the kernel whole (the workflow engine, the cron scheduler)
// take what they use through these; the composition hands the others theirs.
#include <memory>

namespace corvane {

class BudgetBook;
class Conversations;
class HookRegistry;
class Kernel;
class KernelHandle;
class MessageBackend;
class ProcessControl;
class ProcessTable;
class SessionTable;
class TemplateShelf;
class ToolCatalog;
class TurnEngine;
class UserRegistry;
class WorkflowService;

std::shared_ptr<Conversations> conversations_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<ProcessControl> process_control_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<KernelHandle> handle_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<const ProcessTable> processes_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<SessionTable> sessions_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<BudgetBook> budgets_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<TemplateShelf> templates_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<HookRegistry> hooks_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<ToolCatalog> tools_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<TurnEngine> turns_of(const std::shared_ptr<Kernel>& kernel);

// The services set in the kernel's slots, as they are now (none while unset).
std::shared_ptr<UserRegistry> user_registry_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<WorkflowService> workflow_service_of(const std::shared_ptr<Kernel>& kernel);
std::shared_ptr<MessageBackend> message_store_of(const std::shared_ptr<Kernel>& kernel);

}  // namespace corvane
