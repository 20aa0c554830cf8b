/*
 * Locks a weak kernel pointer and bundles the held kernel with four parts taken from it; a kernel
 * that is already gone gives nullopt instead.
 */
#include "brenlow/workflow/run_kernel.hpp"

#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::workflow {

std::optional<RunKernel> RunKernel::hold(const std::weak_ptr<corvane::Kernel>& kernel) {
    std::shared_ptr<corvane::Kernel> held = kernel.lock();
    if (!held) return std::nullopt;
    return RunKernel{held, corvane::conversations_of(held), corvane::process_control_of(held),
                     corvane::sessions_of(held), corvane::processes_of(held)};
}

}  // namespace brenlow::workflow
