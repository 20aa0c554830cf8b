#pragma once
// The log target every file of this folder writes under.
#include <string_view>

namespace brenlow::vk {

inline constexpr std::string_view kTarget = "brenlow::vk";

}  // namespace brenlow::vk
