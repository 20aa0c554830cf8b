#pragma once
// What this build of the server is.
#include <string_view>

namespace brenlow::startup {

inline constexpr std::string_view kVersion = "0.1.0";
// The short commit of the sources the program was built from.
std::string_view build_id();

}  // namespace brenlow::startup
