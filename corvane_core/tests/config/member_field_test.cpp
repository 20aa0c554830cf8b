// A key declared by its member's name alone is the same declaration as the
// key written out beside the member.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace {

struct Sample {
    std::string label;
    std::optional<std::uint32_t> limit;
    bool on = false;
};

}  // namespace

namespace corvane::config {

template <>
struct Describe<Sample> {
    using T = Sample;
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(label, kRequired),
        CORVANE_FIELD(limit, kOmitEmpty).expecting("usize"),
        field("enabled", &T::on),
    };
};

}  // namespace corvane::config

namespace {

using namespace corvane;

TEST(MemberField, TakesTheMembersNameAsItsKey) {
    constexpr auto label = std::get<0>(config::Describe<Sample>::fields);
    constexpr auto limit = std::get<1>(config::Describe<Sample>::fields);
    static_assert(label.key == "label" && label.member == &Sample::label && label.flags == config::kRequired);
    static_assert(limit.key == "limit" && limit.member == &Sample::limit && limit.flags == config::kOmitEmpty);
    static_assert(limit.expected == "usize");
    static_assert(std::get<2>(config::Describe<Sample>::fields).key == "enabled");

    EXPECT_EQ(config::json_text(Sample{"a", std::nullopt, true}), R"({"label":"a","enabled":true})");
    EXPECT_EQ(config::json_text(Sample{"a", 7, false}), R"({"label":"a","limit":7,"enabled":false})");
    auto read = config::read_json_text<Sample>(R"({"label":"b","limit":3,"enabled":true})");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(read->label, "b");
    EXPECT_EQ(read->limit, 3u);
    EXPECT_TRUE(read->on);
    auto missing = config::read_json_text<Sample>(R"({"limit":3})");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find("label"), std::string::npos) << missing.error().text();
}

}  // namespace
