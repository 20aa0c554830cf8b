#pragma once
#include <string>

#include "corvane/platform/clock.hpp"

namespace corvane::util {

// RFC 3339 in UTC with a "Z" suffix: YYYY-MM-DDTHH:MM:SS, then a fraction of a
// second only when it is not zero, with 3, 6 or 9 digits (the fewest that hold it).
std::string format_rfc3339(platform::UtcTime t);

}  // namespace corvane::util
