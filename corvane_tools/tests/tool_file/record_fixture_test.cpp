// Every tool file record, run over the tables of the fixture files: each
// case names a reader, gives its input (YAML lines or a JSON value) and
// expects either the whole record as written (keys in declared order, with
// "exactly"), some of its members ("expect"), or the exact failure text.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/record_readers.hpp"

using namespace corvane;
using namespace corvane::tools::testkit;

namespace {

const Readers& readers() {
    static const Readers all = [] {
        Readers r;
        add_file_readers(r);
        add_fetch_readers(r);
        add_part_readers(r);
        return r;
    }();
    return all;
}

struct Case {
    std::string file;
    Json data;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.data.dump(); }
};

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const char* file : {
             "tool_file/first_parse.json", "tool_file/ui.json",
             "email/email_tool.json",      "rss/rss_tool.json",
             "shell/shell_tool.json",      "state/state_tool.json",
             "trace/trace_tool.json",      "duckdb/duckdb_tool.json",
             "tessfold/tessfold.json",     "script/script_tool.json",
             "visual/table_chart.json",    "visual/visualize_tool.json",
             "visual/data_parameter.json", "archive/archive_tool.json",
             "dll/dll_tool.json",          "browser/browser_tool.json",
             "browser/steps.json",         "subagent/subagent_tool.json",
             "workflow/workflow_tool.json", "vk/vk_tool.json",
             "pagedrift/fetch.json",       "pagedrift/fetch_parts.json",
             "pagedrift/conditions.json",  "pagedrift/lookup_filter.json",
             "pagedrift/source.json",      "pagedrift/extract.json",
             "pagedrift/transforms.json",  "pagedrift/pagedrift_tool.json",
             "pdf/pdf_tool.json",          "sql/sql_tool.json",
             "json_tool/json_tool.json",   "geo/geo_tool.json",
             "file/file_tool.json",
         }) {
        for (auto& c : load_fixture(file)) {
            // A case names its reader, or the kind of the file it reads.
            if (!c.contains("read")) c["read"] = c.at("kind");
            out.push_back({file, c});
        }
    }
    return out;
}

class ToolRecordFixture : public ::testing::TestWithParam<Case> {};

TEST_P(ToolRecordFixture, ReadsAsExpected) {
    const Json& c = GetParam().data;
    const std::string reader = c.at("read").get<std::string>();
    ASSERT_TRUE(readers().count(reader)) << "no reader " << reader;
    Output out = readers().at(reader)(c);
    if (c.contains("error")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_EQ(out.error().text(), c.at("error").get<std::string>());
    } else {
        ASSERT_TRUE(out.ok()) << out.error().text();
        if (c.contains("expect")) {
            for (const auto& [key, value] : c.at("expect").items()) {
                ASSERT_TRUE(out->contains(key)) << key << " missing in " << out->dump();
                EXPECT_EQ(out->at(key), value) << key << " in " << out->dump();
            }
        }
        if (c.contains("exactly")) {
            EXPECT_EQ(*out, c.at("exactly")) << out->dump();
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file.substr(0, info.param.file.find('.')) + "_" +
                       info.param.data.at("name").get<std::string>();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolRecordFixture, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
