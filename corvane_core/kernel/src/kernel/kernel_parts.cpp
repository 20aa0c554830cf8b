/*
 * Hands out a kernel as a set of pointers to its parts, in a strong form that keeps the kernel
 * alive and a weak form that does not. In the strong form each pointer shares the kernel's
 * ownership, so holding a single part is enough. The weak form holds bare addresses plus one weak
 * reference, and lock() turns them back into owning pointers while that reference is live.
 */
#include "corvane/kernel/kernel_parts.hpp"

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"

namespace corvane {

namespace {

// Every pointer of `parts` with `owner`'s ownership (none: keeping nothing alive).
KernelParts owned_by(const KernelParts& parts, const std::shared_ptr<const void>& owner) {
    // With a null owner the result still holds the address and tests as non-null, but its use
    // count is zero.
    const auto own = [&owner]<class T>(const std::shared_ptr<T>& part) { return std::shared_ptr<T>(owner, part.get()); };
    KernelParts out;
    out.runner = own(parts.runner);
    out.conversations = own(parts.conversations);
    out.control = own(parts.control);
    out.handle = own(parts.handle);
    out.slots = own(parts.slots);
    out.processes = own(parts.processes);
    out.sessions = own(parts.sessions);
    out.budgets = own(parts.budgets);
    out.templates = own(parts.templates);
    out.hooks = own(parts.hooks);
    out.tools = own(parts.tools);
    return out;
}

// An aliasing pointer to one part of `kernel`, sharing its ownership.
template <class Part>
std::shared_ptr<Part> part_of(const std::shared_ptr<Kernel>& kernel, Part& part) {
    return std::shared_ptr<Part>(kernel, &part);
}

}  // namespace

KernelParts::KernelParts(const std::shared_ptr<Kernel>& kernel) {
    if (!kernel) return;
    runner = part_of<TurnRunner>(kernel, kernel->turns());
    conversations = kernel;
    control = kernel;
    handle = kernel;
    slots = kernel;
    processes = part_of<const ProcessTable>(kernel, kernel->processes());
    sessions = part_of(kernel, kernel->sessions());
    budgets = part_of(kernel, kernel->budgets());
    templates = part_of(kernel, kernel->templates());
    hooks = part_of(kernel, kernel->hooks());
    tools = part_of(kernel, kernel->tools());
}

// Only the runner's lifetime is watched, so the other parts must live at least as long as its
// owner. Parts without a runner never lock.
WeakKernelParts::WeakKernelParts(const KernelParts& parts) : life_(parts.runner), parts_(owned_by(parts, nullptr)) {}

// Ownership is taken before the addresses are handed out, so the owner cannot go away between the
// check and the return.
std::optional<KernelParts> WeakKernelParts::lock() const {
    std::shared_ptr<const void> life = life_.lock();
    if (!life) return std::nullopt;
    return owned_by(parts_, life);
}

}  // namespace corvane
