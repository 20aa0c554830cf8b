// Result blocks and their chart and table parts: reading from JSON values and
// writing back, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "corvane/api/block.hpp"

namespace corvane::api {
namespace {

// One case: `input` is parsed and read as a Block, `written` is the exact text expected back. The
// two often differ, since writing sorts the members by name, fills in defaults and leaves out
// empty optional parts.
struct RoundTrip {
    // Becomes part of the test's name through the lambda at the end of Cases, so it must be unique
    // and use only letters, digits and underscores.
    const char* name;
    const char* input;
    const char* written;  // nullptr: the read fails
};

class BlockRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Runs once for each entry of Cases. A case passes either by failing to read, or by reading and
// then writing the exact text; comparing text rather than JSON values also pins member order,
// spacing and number format.
TEST_P(BlockRoundTrip, ReadsAndWritesBack) {
    const auto& c = GetParam();
    auto block = Block::deserialize(Json::parse(c.input));
    // The expected failure must come from deserialize, not from the JSON parser, so the inputs of
    // these cases are well-formed JSON too. The return keeps the test from reaching into a block
    // that isn't there.
    if (c.written == nullptr) {
        EXPECT_FALSE(block.ok()) << c.input;
        return;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run on
    // an error.
    ASSERT_TRUE(block.ok()) << block.error();
    EXPECT_EQ(to_json_text(block->serialize()), c.written);
}

// A block is an object with a lower-case type tag, or an array with the tag first and the members
// by position. Absent members fall back to a default where there is one: a file's data becomes
// empty text, a table's columns and rows become [], a chart's type becomes bar. Null isn't the
// same as absent everywhere: a null title is dropped, but null rows fail. Counts are unsigned
// 64-bit: 0 is kept, -1, 2.5 and "10" fail, and 18446744073709551615 survives unrounded.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRoundTrip,
    ::testing::Values(
        RoundTrip{"text", R"({"type":"text","markdown":"**hi**"})", R"({"markdown":"**hi**","type":"text"})"},
        RoundTrip{"text_array_form", R"(["text","hello"])", R"({"markdown":"hello","type":"text"})"},
        RoundTrip{"text_without_markdown", R"({"type":"text"})", nullptr},
        RoundTrip{"file_empty_mime_left_out", R"({"type":"file","name":"a.txt","mime":"","data":""})",
                  R"({"data":"","name":"a.txt","type":"file"})"},
        RoundTrip{"file_array_form", R"(["file","a.bin"])", R"({"data":"","name":"a.bin","type":"file"})"},
        RoundTrip{"file_array_without_name", R"(["file"])", nullptr},
        RoundTrip{"file_with_mime", R"({"name":"p.png","data":"AA==","mime":"image/png","type":"file"})",
                  R"({"data":"AA==","mime":"image/png","name":"p.png","type":"file"})"},
        RoundTrip{"file_without_name", R"({"type":"file","data":"AA=="})", nullptr},
        RoundTrip{"table_tag_only", R"({"type":"table"})", R"({"columns":[],"rows":[],"type":"table"})"},
        RoundTrip{"table_null_title", R"({"type":"table","title":null})", R"({"columns":[],"rows":[],"type":"table"})"},
        RoundTrip{"table_extra_member_dropped", R"({"type":"table","colour":"red"})",
                  R"({"columns":[],"rows":[],"type":"table"})"},
        RoundTrip{"table_full",
                  R"({"type":"table","title":"T","columns":[{"title":"Name","key":"n","align":"right"},{"key":"v"}],)"
                  R"("rows":[{"v":1,"n":"a"},[2]],"page_info":{"total":10,"returned":2,"has_more":true},)"
                  R"("continuation":{"id":"c1","args":{"page":2,"after":"x"}},"options":{"sortable":true}})",
                  R"({"columns":[{"align":"right","key":"n","title":"Name"},{"key":"v"}],)"
                  R"("continuation":{"args":{"after":"x","page":2},"id":"c1"},)"
                  R"("options":{"paged":false,"searchable":false,"sortable":true},)"
                  R"("page_info":{"has_more":true,"returned":2,"total":10},"rows":[{"n":"a","v":1},[2]],)"
                  R"("title":"T","type":"table"})"},
        RoundTrip{"table_columns_not_array", R"({"type":"table","columns":{}})", nullptr},
        RoundTrip{"table_rows_null", R"({"type":"table","rows":null})", nullptr},
        RoundTrip{"table_column_without_key", R"({"type":"table","columns":[{"title":"x"}]})", nullptr},
        RoundTrip{"page_info_empty", R"({"type":"table","page_info":{}})",
                  R"({"columns":[],"page_info":{"has_more":false},"rows":[],"type":"table"})"},
        RoundTrip{"page_info_returned_zero", R"({"type":"table","page_info":{"returned":0}})",
                  R"({"columns":[],"page_info":{"has_more":false,"returned":0},"rows":[],"type":"table"})"},
        RoundTrip{"page_info_negative", R"({"type":"table","page_info":{"returned":-1}})", nullptr},
        RoundTrip{"page_info_fraction", R"({"type":"table","page_info":{"returned":2.5}})", nullptr},
        RoundTrip{"page_info_numeric_string", R"({"type":"table","page_info":{"returned":"10"}})", nullptr},
        RoundTrip{"page_info_max", R"({"type":"table","page_info":{"total":18446744073709551615}})",
                  R"({"columns":[],"page_info":{"has_more":false,"total":18446744073709551615},"rows":[],"type":"table"})"},
        RoundTrip{"options_empty", R"({"type":"table","options":{}})",
                  R"({"columns":[],"options":{"paged":false,"searchable":false,"sortable":false},"rows":[],"type":"table"})"},
        RoundTrip{"options_null_member", R"({"type":"table","options":{"paged":null}})", nullptr},
        RoundTrip{"continuation_null_args", R"({"type":"table","continuation":{"id":"k","args":null}})",
                  R"({"columns":[],"continuation":{"id":"k"},"rows":[],"type":"table"})"},
        RoundTrip{"chart_empty_spec", R"({"type":"chart","spec":{}})",
                  R"({"spec":{"labels":[],"series":[],"type":"bar"},"type":"chart"})"},
        RoundTrip{"chart_without_spec", R"({"type":"chart"})", nullptr},
        RoundTrip{"chart_full",
                  R"({"type":"chart","spec":{"type":"line","title":"Sales","labels":["q1",2],)"
                  R"("series":[{"name":"a","values":[1,2.5]},{"name":"b"}],"options":{"z":1,"a":{"y":2,"b":3}}}})",
                  R"({"spec":{"labels":["q1",2],"options":{"a":{"b":3,"y":2},"z":1},)"
                  R"("series":[{"name":"a","values":[1,2.5]},{"name":"b","values":[]}],"title":"Sales","type":"line"},)"
                  R"("type":"chart"})"},
        RoundTrip{"chart_type_object_form", R"({"type":"chart","spec":{"type":{"pie":null}}})",
                  R"({"spec":{"labels":[],"series":[],"type":"pie"},"type":"chart"})"},
        RoundTrip{"chart_type_object_empty_value", R"({"type":"chart","spec":{"type":{"area":{}}}})",
                  R"({"spec":{"labels":[],"series":[],"type":"area"},"type":"chart"})"},
        RoundTrip{"chart_type_capitalised", R"({"type":"chart","spec":{"type":"Bar"}})", nullptr},
        RoundTrip{"chart_type_unknown", R"({"type":"chart","spec":{"type":"column"}})", nullptr},
        RoundTrip{"chart_type_number", R"({"type":"chart","spec":{"type":3}})", nullptr},
        RoundTrip{"chart_type_two_members", R"({"type":"chart","spec":{"type":{"pie":null,"bar":null}}})", nullptr},
        RoundTrip{"chart_options_null", R"({"type":"chart","spec":{"options":null}})",
                  R"({"spec":{"labels":[],"series":[],"type":"bar"},"type":"chart"})"},
        RoundTrip{"series_without_name", R"({"type":"chart","spec":{"series":[{"values":[1]}]}})", nullptr},
        RoundTrip{"chart_spec_array_form", R"(["chart",["scatter","S"]])",
                  R"({"spec":{"labels":[],"series":[],"title":"S","type":"scatter"},"type":"chart"})"},
        RoundTrip{"tag_capitalised", R"({"type":"Table"})", nullptr},
        RoundTrip{"tag_number", R"({"type":1})", nullptr},
        RoundTrip{"tag_missing", R"({"markdown":"x"})", nullptr},
        RoundTrip{"empty_array", R"([])", nullptr},
        RoundTrip{"too_many_values", R"(["text","a","b"])", nullptr},
        RoundTrip{"not_object", R"("text")", nullptr},
        RoundTrip{"null", R"(null)", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A list of blocks is written as a plain array in the given order, each element in the same form
// as a block on its own.
TEST(BlocksToJson, OneElementPerBlockInOrder) {
    // File takes name, mime and data in this order, while the expected text has data first because
    // members are written sorted.
    std::vector<Block> blocks{
        Block{Block::Text{"a"}},
        Block{Block::File{"f.csv", "text/csv", "eA=="}},
    };
    EXPECT_EQ(to_json_text(blocks_to_json(blocks)),
              R"([{"markdown":"a","type":"text"},{"data":"eA==","mime":"text/csv","name":"f.csv","type":"file"}])");
    // No blocks must give an empty array, not null.
    EXPECT_EQ(to_json_text(blocks_to_json({})), "[]");
}

// Reads and writes parts of a block directly, so a failure in a part shows apart from the handling
// of the block's tag.
TEST(ChartParts, PartsReadAndWriteOnTheirOwn) {
    // Only key is required; the absent title and align must not show up in the output.
    auto col = TableColumn::deserialize(Json::parse(R"({"key":"k"})"));
    ASSERT_TRUE(col.ok());
    EXPECT_EQ(to_json_text(col->serialize()), R"({"key":"k"})");
    // Four values are more than a column has members (key, title, align), so the positional form
    // is refused.
    EXPECT_FALSE(TableColumn::deserialize(Json::parse(R"(["k","t","a","x"])")).ok());
    auto series = ChartSeries::deserialize(Json::parse(R"({"name":"s"})"));
    ASSERT_TRUE(series.ok());
    EXPECT_TRUE(series->values.empty());
    // The quotes belong to the expected text: a type is written as a bare JSON string.
    EXPECT_EQ(to_json_text(serialize(ChartType::Scatter)), R"("scatter")");
    // A type is read from a string or from an object with one member, such as {"pie":null}; an
    // empty array is neither.
    EXPECT_FALSE(deserialize_chart_type(Json::parse("[]")).ok());
}

}  // namespace
}  // namespace corvane::api
