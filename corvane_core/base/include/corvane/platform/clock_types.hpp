#pragma once
// The clocks' instant and duration types, for a header that only holds them
// (the kernel's events, records with a time). <chrono> brings the calendar
// and the time zones along; the standard library of this platform keeps the
// clocks in a header of their own, used where there is one. The clocks
// themselves (mono_now, utc_now, the test clock) are in clock.hpp.
#if __has_include(<bits/chrono.h>)
#include <bits/chrono.h>
#else
#include <chrono>
#endif

namespace corvane::platform {

using MonoInstant = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;
using UtcTime = std::chrono::system_clock::time_point;

}  // namespace corvane::platform
