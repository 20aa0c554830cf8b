#pragma once
// The log target every file of this folder writes under.
#include <string_view>

namespace brenlow::bench {

inline constexpr std::string_view kTarget = "brenlow::server_bench";

}  // namespace brenlow::bench
