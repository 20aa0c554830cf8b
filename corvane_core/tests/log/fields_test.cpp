// Fields named in place in a logging call.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corvane/log/log.hpp"

using namespace corvane;

// A record keeps the texts of the fields a call names in place, each value
// written as a made field writes it.
TEST(LogFields, FieldsNamedInPlaceAreKeptAsTheirTexts) {
    log::ScopedCapture logs;
    const std::string owned = "bob \"the\" builder";
    log::debug("test", "in place",
               {{"owned", owned},
                {"view", std::string_view("a view")},
                {"literal", "text"},
                {"temporary", std::string(40, 'x')},
                {"negative", -42},
                {"unsigned", std::numeric_limits<std::uint64_t>::max()},
                {"small", static_cast<std::uint8_t>(7)},
                {"real", 2.5},
                {"flag", true}});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"owned", owned},  {"view", "a view"},  {"literal", "text"},
        {"temporary", std::string(40, 'x')},    {"negative", "-42"},
        {"unsigned", "18446744073709551615"},   {"small", "7"},
        {"real", log::Field("real", 2.5).value}, {"flag", "true"}};
    const auto records = logs->find("in place");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Debug);
    ASSERT_EQ(records[0].fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[0].fields[i].name, expected[i].first);
        EXPECT_EQ(records[0].fields[i].value, expected[i].second) << expected[i].first;
    }

    // Fields made beforehand are handed over as they are; none at all is a record too.
    log::warn("test", "made", std::vector<log::Field>{{"n", 1}, {"s", "x"}});
    log::info("test", "bare");
    ASSERT_EQ(logs->find("made").size(), 1u);
    EXPECT_EQ(logs->find("made")[0].fields.size(), 2u);
    ASSERT_EQ(logs->find("bare").size(), 1u);
    EXPECT_TRUE(logs->find("bare")[0].fields.empty());
}
