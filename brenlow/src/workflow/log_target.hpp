#pragma once
// The log target of the workflow engine and its runs.
#include <string_view>

namespace brenlow::workflow {

inline constexpr std::string_view kLogTarget = "brenlow::workflow";

}  // namespace brenlow::workflow
