#pragma once
// The log target every file of this folder writes under.
#include <string_view>

namespace brenlow::telegram {

inline constexpr std::string_view kTarget = "brenlow::telegram";

}  // namespace brenlow::telegram
