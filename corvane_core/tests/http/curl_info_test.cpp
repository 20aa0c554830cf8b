// curl's informational lines that tell what became of an HTTP/2 stream.
#include "http/curl_info.hpp"

#include <gtest/gtest.h>

using corvane::http::detail::CurlInfo;
using corvane::http::detail::read_curl_info;

TEST(CurlInfo, TheLinesAboutStreamsAreRead) {
    using Kind = CurlInfo::Kind;
    struct Case {
        const char* line;
        Kind kind;
        std::uint32_t number;
    };
    // A GOAWAY line gives its last_stream as the number, not its error: "error=2, last_stream=0"
    // reads as 0. Both spellings of "received" are taken. 4294967295 is the largest number that
    // fits the 32-bit field, so 99999999999 makes the whole line Other instead of wrapping round.
    const Case cases[] = {
        {"Using Stream ID: 3 (easy handle 0x5648723900b0)\n", Kind::StreamId, 3},
        {"Using Stream ID: 4294967295 (easy handle 0x1)\n", Kind::StreamId, 4294967295u},
        {"recveived GOAWAY, error=0, last_stream=1\n", Kind::GoAway, 1},
        {"received GOAWAY, error=2, last_stream=0\n", Kind::GoAway, 0},
        {"REFUSED_STREAM, retrying a fresh connect\n", Kind::RefusedStreamRetry, 0},
        {"Connection died, retrying a fresh connect (retry count: 1)\n", Kind::Other, 0},
        {"HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)\n", Kind::Other, 0},
        {"Using Stream ID: (easy handle 0x1)\n", Kind::Other, 0},
        {"Using Stream ID: 99999999999 (easy handle 0x1)\n", Kind::Other, 0},
        {"received GOAWAY, error=0\n", Kind::Other, 0},
        {"", Kind::Other, 0},
    };
    for (const auto& c : cases) {
        const CurlInfo info = read_curl_info(c.line);
        EXPECT_EQ(info.kind, c.kind) << c.line;
        // The number is checked for Other lines too: a line that is not understood must leave it
        // at 0, with no half-read value.
        EXPECT_EQ(info.number, c.number) << c.line;
    }
}
