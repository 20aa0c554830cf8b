#pragma once
// The kernel parts: the parts and interfaces of a kernel that is held
// without its header, each a shared pointer that keeps the kernel alive (all
// empty for an empty kernel). The composition makes them from the kernel and
// hands each holder the ones it uses; a holder that must not keep the kernel
// alive (the workflow engine, the cron scheduler, the monitors) keeps them
// weakly and takes them while it works.
#include <cstddef>
#include <memory>
#include <optional>

namespace corvane {

class BudgetBook;
class Conversations;
class HookRegistry;
class Kernel;
class KernelHandle;
class ProcessControl;
class ProcessTable;
class ServiceSlots;
class SessionTable;
class TemplateShelf;
class ToolCatalog;
class TurnRunner;

struct KernelParts {
    KernelParts() = default;
    // The parts of `kernel`; all empty without one.
    KernelParts(const std::shared_ptr<Kernel>& kernel);  // implicit: a kernel gives its parts
    KernelParts(std::nullptr_t) {}                       // no kernel: no parts

    std::shared_ptr<TurnRunner> runner;             // runs, opens and ends the turns
    std::shared_ptr<Conversations> conversations;   // sessions, messages, calls made for a process
    std::shared_ptr<ProcessControl> control;        // processes made, configured and ended
    std::shared_ptr<KernelHandle> handle;           // the kernel as tools and scripts see it
    std::shared_ptr<ServiceSlots> slots;            // the services as they are now
    std::shared_ptr<const ProcessTable> processes;  // read-only
    std::shared_ptr<SessionTable> sessions;
    std::shared_ptr<BudgetBook> budgets;
    std::shared_ptr<TemplateShelf> templates;
    std::shared_ptr<HookRegistry> hooks;
    std::shared_ptr<ToolCatalog> tools;

    explicit operator bool() const { return runner != nullptr; }
};

// The kernel parts held without keeping the kernel alive.
class WeakKernelParts {
public:
    WeakKernelParts() = default;
    WeakKernelParts(const KernelParts& parts);  // implicit: kept weakly where they are held
    WeakKernelParts(const std::shared_ptr<Kernel>& kernel) : WeakKernelParts(KernelParts(kernel)) {}  // implicit too
    // The parts while the kernel lives; none once it has gone.
    std::optional<KernelParts> lock() const;

private:
    std::weak_ptr<const void> life_;
    KernelParts parts_;  // pointers that keep nothing alive
};

}  // namespace corvane
