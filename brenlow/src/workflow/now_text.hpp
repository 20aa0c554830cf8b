#pragma once
// The current time as the runs and steps record it.
#include <string>

#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::workflow {

inline std::string now_text() { return corvane::util::format_rfc3339_offset(corvane::platform::utc_now()); }

}  // namespace brenlow::workflow
