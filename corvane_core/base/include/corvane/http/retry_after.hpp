#pragma once
// The Retry-After header of an HTTP answer (RFC 9110 10.2.3): how long the
// server asks its client to wait before it tries again.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/platform/clock.hpp"

namespace corvane::http {

// The wait a Retry-After value asks for: a number of seconds, or an HTTP
// date (the IMF-fixdate form, or the obsolete RFC 850 and asctime forms),
// read against `now`; a date that has passed asks for no wait. Nothing for
// a value of neither form.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, platform::UtcTime now);

// The same for the first Retry-After header among `headers` (names compared
// without regard to case); nothing when there is none.
std::optional<std::chrono::seconds> retry_after_wait(const std::vector<std::pair<std::string, std::string>>& headers,
                                                     platform::UtcTime now);

}  // namespace corvane::http
