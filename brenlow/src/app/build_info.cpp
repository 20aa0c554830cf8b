/*
 * Gives the build id defined at compile time, or a fallback.
 */
#include "brenlow/app/build_info.hpp"

#ifndef CORVANE_BUILD_ID
#define CORVANE_BUILD_ID "0000000"
#endif

namespace brenlow::startup {

std::string_view build_id() { return CORVANE_BUILD_ID; }

}  // namespace brenlow::startup
