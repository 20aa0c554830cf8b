/*
 * Checks the text forms of UTC times against fixed nanosecond counts. The RFC forms vary their
 * fraction with the value, while the SQL forms have a fixed width. Writing into an existing string
 * must append the same text that the returning form gives.
 */
#include "corvane/util/time_format.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvane::util {
namespace {

using namespace std::chrono;

platform::UtcTime at(std::int64_t nanos_since_epoch) {
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(nanoseconds(nanos_since_epoch)));
}

// The fraction has 0, 3, 6 or 9 digits, so 123.4 ms needs six: ".123400". A time before the epoch
// counts up from the second below it: -1 ns is 23:59:59 plus 999,999,999 ns.
TEST(TimeFormat, RfcFormsWriteTheFewestFractionDigitsThatHoldTheTime) {
    struct Case {
        std::int64_t nanos;
        const char* expected;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'766'188'800'000'000'000, "2025-12-20T00:00:00Z"},
        {1'766'232'245'123'000'000, "2025-12-20T12:04:05.123Z"},
        {1'766'232'245'123'400'000, "2025-12-20T12:04:05.123400Z"},
        {1'766'232'245'000'000'007, "2025-12-20T12:04:05.000000007Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951'825'599'999'000'000, "2000-02-29T11:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(at(c.nanos)), c.expected) << c.nanos;
        std::string appended = "x";
        append_rfc3339(appended, at(c.nanos));
        EXPECT_EQ(appended, std::string("x") + c.expected);
        std::string offset = c.expected;
        // The offset form differs only in its ending, so the final Z is swapped for the numeric
        // offset.
        offset.replace(offset.size() - 1, 1, "+00:00");
        EXPECT_EQ(format_rfc3339_offset(at(c.nanos)), offset);
    }
}

TEST(TimeFormat, TheEndsOfTheRangeAndTheSqlForms) {
    EXPECT_EQ(format_rfc3339(time_min()), "1678-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(time_max()), "2261-12-31T23:59:59.999999Z");
    // Digits past the microseconds are cut, not rounded: 123,456,789 ns gives ".123456". The
    // seconds form likewise keeps :05 at 999 ms.
    EXPECT_EQ(format_sql_timestamp(at(1'766'232'245'123'456'789)), "2025-12-20 12:04:05.123456");
    EXPECT_EQ(format_sql_timestamp(at(0)), "1970-01-01 00:00:00.000000");
    EXPECT_EQ(format_sql_seconds(at(1'766'232'245'999'000'000)), "2025-12-20 12:04:05");
    EXPECT_EQ(rfc3339_fraction(0), "");
    EXPECT_EQ(rfc3339_fraction(5'000'000), ".005");
    EXPECT_EQ(rfc3339_fraction(5'000), ".000005");
    EXPECT_EQ(rfc3339_fraction(5), ".000000005");
}

}  // namespace
}  // namespace corvane::util
