#pragma once
// What the sinks' deliveries share, one file for each kind that waits on a peer.
#include <string_view>

#include "corvane/util/json_fwd.hpp"

namespace brenlow::outbound {

inline constexpr std::string_view kTarget = "brenlow::outbound";

// A number, or null when it is not finite.
corvane::Json cost_json(double cost);

}  // namespace brenlow::outbound
