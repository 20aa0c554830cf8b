/*
 * Plays scripted scenarios against a map that is bounded by a capacity and by a time to live per
 * entry. Each case is a list of steps followed by the expected size; one loop carries them out on
 * a fresh map, and a manual clock stands in for waiting.
 */
#include "corvane/util/bounded_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/platform/clock.hpp"

using corvane::util::BoundedMap;
using namespace std::chrono_literals;

namespace {

// One step of a scenario: put a key, advance the clock, or look a key up and
// expect a value (or nothing).
struct Step {
    // A Get step with no `expect` demands that the key is not found.
    enum Kind { Put, Advance, Get } kind;
    std::string key;
    int value = 0;
    std::chrono::seconds time{0};  // ttl of a put, or the clock's advance
    std::optional<int> expect = std::nullopt;
};

struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
    std::size_t size_after;
};

// In the first case reading "a" makes "b" the oldest, so putting "c" drops "b". An entry with a
// ttl of 10 s is gone at exactly 10 s. In the third case the second put, at 4 s, runs to 9 s, so
// the read at 8 s still finds 7.
const Case kCases[] = {
    {"least recently used goes first",
     2,
     {{Step::Put, "a", 1, 10s}, {Step::Put, "b", 2, 10s}, {Step::Get, "a", 0, 0s, 1}, {Step::Put, "c", 3, 10s},
      {Step::Get, "b"}, {Step::Get, "c", 0, 0s, 3}, {Step::Get, "a", 0, 0s, 1}},
     2},
    {"entry expires after its ttl",
     4,
     {{Step::Put, "a", 1, 10s}, {Step::Put, "b", 2, 30s}, {Step::Advance, "", 0, 10s}, {Step::Get, "a"},
      {Step::Get, "b", 0, 0s, 2}},
     1},
    {"replacing a key renews value and ttl",
     2,
     {{Step::Put, "a", 1, 5s}, {Step::Advance, "", 0, 4s}, {Step::Put, "a", 7, 5s}, {Step::Advance, "", 0, 4s},
      {Step::Get, "a", 0, 0s, 7}},
     1},
    {"replacing keeps the count",
     2,
     {{Step::Put, "a", 1, 5s}, {Step::Put, "b", 2, 5s}, {Step::Put, "a", 3, 5s}, {Step::Get, "b", 0, 0s, 2},
      {Step::Get, "a", 0, 0s, 3}},
     2},
    {"a cap of zero holds one entry",
     0,
     {{Step::Put, "a", 1, 5s}, {Step::Put, "b", 2, 5s}, {Step::Get, "a"}, {Step::Get, "b", 0, 0s, 2}},
     1},
    {"an unknown key is nothing", 3, {{Step::Get, "missing"}}, 0},
};

}  // namespace

TEST(BoundedMap, Scenarios) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clock and map are new for each case, so no entries carry over; the clock is declared
        // first and thus outlives the map.
        corvane::platform::ScopedManualClock clock;
        BoundedMap<int> map(c.capacity);
        for (const auto& step : c.steps) {
            switch (step.kind) {
                case Step::Put: map.put(step.key, step.value, step.time); break;
                case Step::Advance: clock.advance(step.time); break;
                case Step::Get: EXPECT_EQ(map.get(step.key), step.expect) << step.key; break;
            }
        }
        EXPECT_EQ(map.size(), c.size_after);
    }
}
