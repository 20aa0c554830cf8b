// Bits of integers: `x[i]` reads and writes one bit, `x[a..b]` a bit field.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

// Negative indices count back from the top bit, so x[-1] is bit 63 and x[-64] is bit 0, which
// makes 64 and -65 the first indices out of bounds. A range selects bits from its low end and
// shifts them down: 0b110110 gives 0b011 = 3 for 1..4 and 0b1011 = 11 for 1..=4. A range may run
// past bit 63 without an error, unlike a single index. Writing a field drops the excess bits of
// the value, so 0xff stored in 4..8 leaves 240.
TEST(RhaiBits, IndexingIntegers) {
    Engine engine;
    expect_rows(engine, {
        {"let x = 0b1010; [x[0], x[1], x[3], x[4]]", "[false, true, true, false]"},
        {"let x = -1; [x[63], x[-1], x[-64]]", "[true, true, true]"},
        {"let x = 1; x[64]", "ERR Index out of bounds: 64 (length 64) (line 1, position 13)"},
        {"let x = 1; x[-65]", "ERR Index out of bounds: -65 (length 64) (line 1, position 13)"},
        {"let x = 0; x[3] = true; x[0] = true; x", "9"},
        {"let x = 15; x[1] = false; x", "13"},
        {"let x = 0; x[63] = true; x", "-9223372036854775808"},
        {"let x = 5; x[0] ^= true; x", "4"},
        {"let x = 0; x[2] = 1;", "ERR Type mismatch: expected bool, found i64 (line 1, position 17)"},
        {"let x = 0; x[\"a\"]", "ERR Type mismatch: expected i64 or range, found string (line 1, position 13)"},
        {"let x = 0b110110; [x[1..4], x[1..=4], x[4..4], x[60..100]]", "[3, 11, 0, 0]"},
        {"let x = -1; x[0..64]", "-1"},
        {"let x = 0; x[4..8] = 0xff; x", "240"},
        {"let x = 0xff; x[0..4] = 0; x", "240"},
        {"let x = 0b0010; x[1..3] += 1; x", "4"},
        {"const C = 1; C[0] = false;", "ERR Cannot modify constant: C (line 1, position 14)"},
        {"let a = [4]; a[0][2] = false; a", "[0]"},
        {"let m = #{f: 0}; m.f[1] = true; m.f[1]", "true"},
    });
}

// The two-number form takes a start and a bit count, not an end: get_bits(4, 4) on 0xf0 reads bits
// 4 to 7 and gives 15. A negative count yields 0. set_bits(8, 8, 0x1ff) keeps the low eight bits
// of the value, so the result is 0xff shifted by 8, or 65280.
TEST(RhaiBits, BitFunctions) {
    Engine engine;
    expect_rows(engine, {
        {"[12.get_bit(2), 12.get_bit(0)]", "[true, false]"},
        {"let x = 0; x.set_bit(5, true); x", "32"},
        {"[0xf0.get_bits(4, 4), 0xf0.get_bits(4..6), 0xf0.get_bits(0, -3)]", "[15, 3, 0]"},
        {"let x = 0; x.set_bits(8, 8, 0x1ff); x", "65280"},
        {"let x = 0; x.set_bits(0..=1, 3); x", "3"},
        {"1.get_bit(99)", "ERR Index out of bounds: 99 (length 64) (line 1, position 3)"},
    });
}

}  // namespace
}  // namespace corvane::rhai
