#pragma once
// A table of reader cases, run the same way in every component's tests: each
// case names a reader, gives its input and expects either the exact failure
// text ("error"), a part of it ("error_contains"), members of the value read
// ("expect") or the whole value ("exactly").
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "corvane/config/error.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "support/json_contains.hpp"

namespace corvane::testkit {

using RecordOutput = Result<Json, config::ConfigError>;
using RecordReader = std::function<RecordOutput(const Json& kase)>;
using RecordReaders = std::map<std::string, RecordReader>;

// One case and the table it comes from.
struct RecordCase {
    std::string file;
    Json data;
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.file << ": " << c.data.dump(); }
};

// Runs one case with the reader it names.
inline void check_record_case(const RecordReaders& readers, const Json& c) {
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
            EXPECT_TRUE(contains(*out, c.at("expect")));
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

}  // namespace corvane::testkit
