#pragma once
// Tables of cases for the readers of the server's own configuration files:
// each case names a reader, gives its input as YAML lines and expects either
// members of the value read (written as JSON with every key), the whole value
// ("exactly"), or the exact failure text. The tables lie beside their tests.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "support/fixture_file.hpp"
#include "support/json_contains.hpp"

namespace brenlow::testkit {

using RecordOutput = corvane::Result<corvane::Json, corvane::config::ConfigError>;
using RecordReader = std::function<RecordOutput(const corvane::Json& kase)>;
using RecordReaders = std::map<std::string, RecordReader>;

// The record the case's YAML reads as, written with every key.
template <class T>
RecordOutput read_yaml_record(const corvane::Json& c) {
    auto r = corvane::config::read_yaml_text<T>(corvane::testkit::text_of(c.at("yaml")));
    if (!r) return corvane::Err{std::move(r.error())};
    return corvane::config::to_json(*r, {.keep_secrets = true});
}

struct RecordCase {
    std::string file;
    corvane::Json data;
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.file << ": " << c.data.dump(); }
};

// The cases of the table at `relative` below the tests folder.
inline std::vector<RecordCase> record_cases(const std::string& relative) {
    std::vector<RecordCase> out;
    for (const auto& c : corvane::testkit::load_json_file(std::string(BRENLOW_TEST_DIR) + "/" + relative))
        out.push_back({relative, c});
    return out;
}

inline void check_record_case(const RecordReaders& readers, const corvane::Json& c) {
    const std::string reader = c.at("read").get<std::string>();
    ASSERT_TRUE(readers.count(reader)) << "no reader " << reader;
    RecordOutput out = readers.at(reader)(c);
    if (c.contains("error")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_EQ(out.error().text(), c.at("error").get<std::string>());
    } else if (c.contains("error_contains")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_NE(out.error().text().find(c.at("error_contains").get<std::string>()), std::string::npos)
            << out.error().text();
    } else {
        ASSERT_TRUE(out.ok()) << out.error().text();
        if (c.contains("expect")) {
            EXPECT_TRUE(corvane::testkit::contains(*out, c.at("expect")));
        }
        if (c.contains("exactly")) {
            EXPECT_EQ(*out, c.at("exactly")) << out->dump();
        }
    }
}

// The table's name without its folder and ".json", the case's name and its
// index, with every other character than a letter or digit as '_'.
inline std::string record_case_name(const ::testing::TestParamInfo<RecordCase>& info) {
    const std::string& file = info.param.file;
    const auto slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string name = base.substr(0, base.find('.')) + "_" + info.param.data.at("name").get<std::string>();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
}

}  // namespace brenlow::testkit
