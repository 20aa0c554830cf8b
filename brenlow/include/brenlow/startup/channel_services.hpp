#pragma once
// What a chat channel holds of the kernel, made from the kernel itself.
#include <memory>

#include "brenlow/channels/services.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::startup {

// Each part keeps the kernel alive; all empty without a kernel.
channels::Services channel_parts(const std::shared_ptr<corvane::Kernel>& kernel);

}  // namespace brenlow::startup
