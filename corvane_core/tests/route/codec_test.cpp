/*
 * Runs the percent codec over two tables, one for decoding and one for encoding, and feeds each
 * encoded text back through the decoder.
 */
#include <gtest/gtest.h>

#include "corvane/route/codec.hpp"

using namespace corvane;

TEST(RouteCodec, DecodeTable) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // A `%` without two hex digits after it stays as it is, and scanning resumes at the next
    // character, so `%%41` gives `%A`. Escapes become bytes before UTF-8 is checked: in `%E2%82%`
    // the cut-off sequence gives one replacement and the last `%` survives.
    const std::vector<Case> cases = {
        {"a%20b%2Fc+d%zz", "a b/c+d%zz"},
        {"%41%zz+%4", "A%zz+%4"},
        {"%41%4a%4A", "AJJ"},
        {"100%", "100%"},
        {"%", "%"},
        {"%2", "%2"},
        {"%%41", "%A"},
        {"%C3%A9t%c3%a9", "\xC3\xA9t\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // raw UTF-8 passes through
        // Each invalid sequence of the decoded bytes becomes one U+FFFD.
        {"%FF", r},
        {"%FF%FE", r + r},
        {"%C3%28", r + "("},
        {"%E2%82A", r + "A"},
        {"%E2%82%", r + "%"},
        {"%F0%9F%98", r},
        {"%F0%9F%98%80%80", "\xF0\x9F\x98\x80" + r},
        {"%ED%A0%80", r + r + r},  // a surrogate is no sequence at all
        {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(route::url_decode(c.in), c.out) << c.in;
}

TEST(RouteCodec, EncodeTable) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a b/\xC3\xA9", "a%20b%2F%C3%A9"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"+&=?#%", "%2B%26%3D%3F%23%25"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route::url_encode(c.in), c.out) << c.in;
        // The round trip is exact because these inputs are valid UTF-8; invalid bytes would come
        // back replaced.
        EXPECT_EQ(route::url_decode(route::url_encode(c.in)), c.in) << c.in;
    }
}
