// Fields named in place in a logging call.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvane/log/log.hpp"

using namespace corvane;

// What a record says of the fields a call names in place is what the fields
// made from the same values say.
TEST(LogFields, FieldsNamedInPlaceSayWhatMadeFieldsSay) {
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
    const std::vector<log::Field> made = {{"owned", owned},
                                          {"view", std::string_view("a view")},
                                          {"literal", "text"},
                                          {"temporary", std::string(40, 'x')},
                                          {"negative", -42},
                                          {"unsigned", std::numeric_limits<std::uint64_t>::max()},
                                          {"small", static_cast<std::uint8_t>(7)},
                                          {"real", 2.5},
                                          {"flag", true}};
    const auto records = logs->find("in place");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].fields.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(records[0].fields[i].name, made[i].name);
        EXPECT_EQ(records[0].fields[i].value, made[i].value) << made[i].name;
    }
    EXPECT_EQ(records[0].level, log::Level::Debug);

    // Fields made beforehand are handed over as they are; none at all is a record too.
    log::warn("test", "made", made);
    log::info("test", "bare");
    ASSERT_EQ(logs->find("made").size(), 1u);
    EXPECT_EQ(logs->find("made")[0].fields.size(), made.size());
    ASSERT_EQ(logs->find("bare").size(), 1u);
    EXPECT_TRUE(logs->find("bare")[0].fields.empty());
}
