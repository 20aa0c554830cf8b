#pragma once
// The kernel's parts a chat channel holds, made from the kernel itself.
#include <memory>

#include "brenlow/channels/kernel_parts.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::startup {

// Each part keeps the kernel alive; all empty without a kernel.
channels::KernelParts channel_parts(const std::shared_ptr<corvane::Kernel>& kernel);

}  // namespace brenlow::startup
