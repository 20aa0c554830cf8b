#pragma once
// What a workflow run asks of the kernel: sessions made and ended and
// messages delivered, processes made, configured and ended, step events,
// tools run for no process, and the kernel itself for the turn runner.
#include <memory>
#include <optional>

namespace corvane {
class Conversations;
class Kernel;
class ProcessControl;
class ProcessTable;
class SessionTable;
}  // namespace corvane

namespace brenlow::workflow {

struct RunKernel {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::Conversations> conversations;
    std::shared_ptr<corvane::ProcessControl> control;
    std::shared_ptr<corvane::SessionTable> sessions;
    std::shared_ptr<const corvane::ProcessTable> processes;

    // The kernel's parts while it lives; none once it has shut down.
    static std::optional<RunKernel> hold(const std::weak_ptr<corvane::Kernel>& kernel);
};

}  // namespace brenlow::workflow
