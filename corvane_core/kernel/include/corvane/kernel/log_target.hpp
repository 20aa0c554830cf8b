#pragma once
// The log target of the kernel and of the parts it is made of.
#include <string_view>

namespace corvane {

inline constexpr std::string_view kKernelLogTarget = "corvane_core::kernel";

}  // namespace corvane
