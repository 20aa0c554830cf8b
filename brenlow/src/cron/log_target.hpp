#pragma once
// The log target every file of this folder writes under.
#include <string_view>

namespace brenlow::cron {

inline constexpr std::string_view kTarget = "brenlow::cron";

}  // namespace brenlow::cron
