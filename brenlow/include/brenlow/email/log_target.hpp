#pragma once
// The log target of the e-mail channel and its intake.
#include <string_view>

namespace brenlow::email {

inline constexpr std::string_view kLogTarget = "brenlow::email";

}  // namespace brenlow::email
