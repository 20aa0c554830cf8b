#include <gtest/gtest.h>

#include "corvane/util/utf8.hpp"

using namespace corvane::util;

TEST(Utf8, ValidityAndLossyConversion) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain/path.yaml", true, "plain/path.yaml"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                  // overlong
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"end\xE2\x80", false, "end" + r},           // cut short: one sequence, one replacement
        // One replacement per invalid sequence (the longest start of a
        // well-formed one), the byte that breaks it off read afresh.
        {"\xE2\x82" "A", false, r + "A"},
        {"\xF0\x9F\x98" "x\xF0\x9F", false, r + "x" + r},
        {"\xE0\x80\x80", false, r + r + r},                  // overlong three-byte form
        {"\xF0\x9F\x98\x80\x80", false, "\xF0\x9F\x98\x80" + r},  // stray continuation byte
        {"\xC3\xC3\xA9", false, r + "\xC3\xA9"},
        {"\xF5\x80", false, r + r},                           // no lead byte past F4
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << c.in;
    }
}

// Plain bytes are looked at several at a time: a sequence that starts, or a
// fault that lies, anywhere past a run of them counts as it does alone.
TEST(Utf8, ValidityIsTheSameAfterAnyRunOfPlainBytes) {
    const std::vector<std::pair<std::string, bool>> tails = {
        {"", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80 and on", true},
        {"\xFF", false},
        {"\xE2\x80", false},
        {"\xED\xA0\x80", false},
        {"\x80 plain after a stray byte", false},
        {"caf\xC3\xA9 then a cut form \xE2", false},
    };
    for (std::size_t run = 0; run <= 17; ++run)
        for (const auto& [tail, valid] : tails) {
            const std::string text = std::string(run, 'a') + tail + std::string(run % 5, '\n');
            EXPECT_EQ(is_valid_utf8(text), valid) << run << " plain bytes, then " << tail;
        }
}

TEST(Utf8, SanitizedTextCountsABrokenFormOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE0\x80\x80", r},            // overlong: the whole form, once
        {"\xED\xA0\x80", r},            // surrogate
        {"\xF4\x90\x80\x80", r},        // above U+10FFFF
        {"\xE2\x82" "A", r + "A"},      // cut short, the next byte read afresh
        {"end\xE2\x80", "end" + r},
        {"\x80\x80", r + r},            // stray continuation bytes
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(sanitize_utf8(in), out) << in;
        EXPECT_TRUE(is_valid_utf8(sanitize_utf8(in))) << in;
    }
}
