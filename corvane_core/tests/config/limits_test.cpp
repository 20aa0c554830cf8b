// Nesting and alias limits of every input form, on generated documents.
#include <gtest/gtest.h>

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/server_config/cron_file.hpp"
#include "corvane/server_config/cron_job.hpp"

using namespace corvane;
using namespace corvane::config;

namespace {

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner = "1") {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

std::string block_maps(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "x\n";
    return out;
}

// Ten aliases per level, nine levels: a billion leaves when expanded.
std::string alias_bomb(const std::string& prefix) {
    std::string out = prefix + "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level < 10; ++level) {
        const std::string prev = "*a" + std::to_string(level - 1);
        out += prefix + "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + prev;
        for (int i = 1; i < 10; ++i) out += ", " + prev;
        out += "]\n";
    }
    return out;
}

struct LimitCase {
    const char* name;
    std::string text;
    bool json;
    const char* error;  // nullptr: reads
};

class DocumentLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DocumentLimits, ReadOrRefuse) {
    const auto& c = GetParam();
    auto r = c.json ? read_json_text<Json>(c.text) : config_yaml::parse_document(c.text);
    if (!c.error) {
        EXPECT_TRUE(r.ok()) << r.error().text();
        return;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Config, DocumentLimits,
    ::testing::Values(LimitCase{"yaml_flow_128", nested("[", "]", 128), false, nullptr},
                      LimitCase{"yaml_flow_129", nested("[", "]", 129), false, "recursion limit exceeded"},
                      LimitCase{"yaml_block_128", block_maps(128), false, nullptr},
                      LimitCase{"yaml_block_129", block_maps(129), false, "recursion limit exceeded"},
                      LimitCase{"yaml_deep_10000", nested("[", "]", 10000), false, "recursion limit exceeded"},
                      LimitCase{"json_128", nested("[", "]", 128), true, nullptr},
                      LimitCase{"json_129", nested("{\"a\":", "}", 129), true, "recursion limit exceeded"},
                      LimitCase{"yaml_alias_bomb", alias_bomb(""), false, "repetition limit exceeded"},
                      LimitCase{"yaml_few_aliases", "a: &a [1, 2]\nb: [*a, *a, *a]\n", false, nullptr},
                      LimitCase{"yaml_alias_nesting_past_128",
                                "a: &a " + nested("[", "]", 100) + "\nb: " + nested("[", "]", 100, "*a") + "\n", false,
                                "recursion limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentLimits, AliasBombUnderAnUnknownKeyFailsTheTypedRead) {
    auto r = config_yaml::read_cron_file("jobs: []\nextra:\n" + alias_bomb("  "));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("repetition limit exceeded"), std::string::npos) << r.error().text();
}

TEST(DocumentLimits, DeepValuesOfJsonAndScriptInputs) {
    Json deep = 1;
    for (int i = 0; i < 200; ++i) deep = Json::array({deep});
    EXPECT_EQ(read_json_value<Json>(deep).error().text(), "recursion limit exceeded");

    script::Value v(1);
    for (int i = 0; i < 200; ++i) v = script::Value(script::Value::Array{v});
    EXPECT_EQ(from_dynamic<CronJobSpec>(v).error().text(), "recursion limit exceeded");
}

}  // namespace
