/*
 * Checks how a Retry-After value becomes a wait in whole seconds, either from a bare value or from
 * a list of headers. The current time is passed in, so the dates are measured against fixed
 * moments and the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "corvane/http/retry_after.hpp"

using namespace corvane;
using namespace std::chrono;

namespace {

// 1994-11-06 08:49:07 UTC: thirty seconds before the dates below.
platform::UtcTime base_time() {
    return platform::UtcTime(sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(7));
}

}  // namespace

TEST(RetryAfter, SecondsAndTheThreeDateForms) {
    struct Case {
        const char* value;
        std::optional<seconds> wait;
    } cases[] = {
        {"2", seconds(2)},
        {" 120 ", seconds(120)},
        {"0", seconds(0)},
        {"99999999999999999999999", seconds(1'000'000'000)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(30)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(30)},
        {"Sun Nov  6 08:49:37 1994", seconds(30)},
        {"Sun, 06 Nov 1994 08:48:00 GMT", seconds(0)},  // passed already
        {"Mon, 07 Nov 1994 08:49:07 GMT", seconds(86400)},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    // No value and a wait of zero are different results: a date already passed gives 0 seconds,
    // while text that cannot be read gives nullopt. 08:49:37 less the base time of 08:49:07 is 30
    // seconds. A number too large to hold is capped at 1,000,000,000 seconds and not rejected.
    for (const auto& c : cases) EXPECT_EQ(http::retry_after_wait(c.value, base_time()), c.wait) << c.value;
}

TEST(RetryAfter, TwoDigitYearsAreTheLatestPastCentury) {
    // In 2026, "94" is 1994 and "30" is 2030 (not more than fifty years ahead).
    const platform::UtcTime now(sys_days(year(2026) / January / 1));
    // Four years with one leap day, 2028: 1461 days, or 126,230,400 seconds.
    EXPECT_EQ(http::retry_after_wait("Tuesday, 01-Jan-30 00:00:00 GMT", now),
              duration_cast<seconds>(sys_days(year(2030) / January / 1) - sys_days(year(2026) / January / 1)));
    // Read as 2094, this date would give a wait of decades; as 1994 it has passed, so the wait is
    // 0.
    EXPECT_EQ(http::retry_after_wait("Sunday, 06-Nov-94 08:49:37 GMT", now), seconds(0));
}

TEST(RetryAfter, TheHeaderIsFoundWhateverItsCase) {
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/plain"},
                                                                      {"retry-AFTER", "7"}};
    EXPECT_EQ(http::retry_after_wait(headers, base_time()), seconds(7));
    // A list without the header gives no wait, the same result as a value that cannot be read.
    EXPECT_EQ(http::retry_after_wait(std::vector<std::pair<std::string, std::string>>{{"X", "1"}}, base_time()),
              std::nullopt);
}
