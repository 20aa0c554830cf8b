#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/log/line_text.hpp"
#include "corvane/log/log.hpp"

using namespace corvane;

namespace {

std::string shown(std::string_view text, std::size_t cap = log::kMaxLogValueBytes) {
    std::string out;
    log::append_line_text(out, text, cap);
    return out;
}

}  // namespace

// Every control character is written as an escape; other text, the
// backslash and the quote included, as it is.
TEST(LogLineText, ControlsAreEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"store=event store", "store=event store"},
        {"\"alice\"", "\"alice\""},
        {"a\\nb", "a\\nb"},
        {"one\ntwo\r\nthree\tfour", "one\\ntwo\\r\\nthree\\tfour"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
        {"del\x7f", "del\\u007f"},
        {"c1 \xc2\x80 \xc2\x9b \xc2\x9f", "c1 \\u0080 \\u009b \\u009f"},
        {"\xc2\xa0 é ✓ \xf0\x9f\xa4\x96", "\xc2\xa0 é ✓ \xf0\x9f\xa4\x96"},
        {"lone \x9b and \xff\xfe, cut \xe2\x82", "lone \\x9b and \\xff\\xfe, cut \\xe2\\x82"},
        {"over\xc0\xafong", "over\\xc0\\xafong"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.written) << c.text;
}

// At most the cap is written, ending at a character's or an escape's end,
// and the marker tells how many bytes of the text were left out.
TEST(LogLineText, LongTextsAreCutAtABoundary) {
    struct Case {
        std::string text;
        std::size_t cap;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef...[1 bytes cut]"},
        {"ééé", 5, "éé...[2 bytes cut]"},
        {"ab\ncd", 3, "ab...[3 bytes cut]"},
        {"\x1b\x1b\x1b", 13, "\\u001b\\u001b...[1 bytes cut]"},
        {"x\xff", 4, "x...[1 bytes cut]"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text, c.cap), c.written) << c.text;
    const std::string big(900 * 1024, 'n');
    EXPECT_EQ(shown(big), std::string(log::kMaxLogValueBytes, 'n') + "...[" +
                              std::to_string(big.size() - log::kMaxLogValueBytes) + " bytes cut]");
}

// The line of a record: one line, every text of it escaped and bounded, and
// the ordinary form unchanged.
TEST(LogLineText, TheLineOfARecord) {
    log::Record record;
    record.level = log::Level::Warn;
    record.target = "brenlow::server_login";
    record.message = "failed admin login";
    record.fields = {{"address", "203.0.113.7"}, {"username", "\"alice\""}};
    record.time = platform::utc_now();
    EXPECT_TRUE(log::format_line(record).ends_with(
        "  WARN brenlow::server_login: failed admin login address=203.0.113.7 username=\"alice\""));

    record.message = "result:\n" + std::string(100000, 'r');
    record.fields = {{"session_id", "s\n2026-05-04T09:12:31Z  WARN x: forged"},
                     {"model", std::string(900 * 1024, 'm')},
                     {"key\x1b", "v"}};
    const std::string line = log::format_line(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_NE(line.find(": result:\\nrrr"), std::string::npos);
    EXPECT_NE(line.find(" session_id=s\\n2026-05-04T09:12:31Z  WARN x: forged model=mmm"), std::string::npos);
    EXPECT_NE(line.find(" key\\u001b=v"), std::string::npos);
    EXPECT_LT(line.size(), 100 + log::kMaxLogMessageBytes + 3 * (log::kMaxLogValueBytes + 40));
}
