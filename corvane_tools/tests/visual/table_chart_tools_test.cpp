// The table and chart tools: shapes of data, columns, summaries, data files
// and the factories' definitions; one call of each through the kernel.
#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/visual/blocks.hpp"
#include "corvane_tools/visual/table_chart_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::visual_tool;

namespace {

// Parsing has three outcomes: an error, a decline (a result holding an empty optional) and a tool.
// The first two both fail the test here, with "declined" or the error text as the message.
TableTool table(const std::string& yaml, const std::filesystem::path& base = ".") {
    auto tool = parse_table_config(yaml, base);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and so only
    // compile in void functions. After a failure the test goes on with a default-constructed tool.
    EXPECT_TRUE(tool && tool->has_value()) << (tool ? "declined" : tool.error());
    return tool && tool->has_value() ? std::move(**tool) : TableTool{};
}

// Same contract as the table helper: a decline or an error is reported and an empty tool stands in
// for it.
ChartTool chart(const std::string& yaml, const std::filesystem::path& base = ".") {
    auto tool = parse_chart_config(yaml, base);
    EXPECT_TRUE(tool && tool->has_value()) << (tool ? "declined" : tool.error());
    return tool && tool->has_value() ? std::move(**tool) : ChartTool{};
}

// Flattens a result to one string so that a case can compare it whole. The visual block is
// appended only when there is one, so an expected text that ends after the content also proves
// that no block was made, as in the error cases.
std::string shown(const ToolResult& r) {
    return (r.success ? "" : "FAILED ") + r.content + (r.visual ? " " + to_json_text(*r.visual) : "");
}

}  // namespace

TEST(TableTool, ShapesColumnsAndSummaries) {
    struct Case {
        const char* name;
        std::string yaml;
        // A Json value rather than text, so that a case can also pass arguments that are no
        // object, such as the array [1].
        Json args;
        std::string want;
    };
    const std::string base = "kind: table_tool\nname: t\n";
    // Data comes from a non-null "data" argument, else from the configuration. An array is taken
    // as the rows. In an object, rows that are no array become [], while its columns pass through
    // untouched, even null, unless the configuration sets columns. Rows without object members,
    // such as [1,2,3], leave the block with no columns key. An empty configured array is data with
    // count 0, whereas null is an error. A summary that fails to compile falls back to "2 rows"
    // instead of failing the call.
    const std::vector<Case> cases = {
        {"inferred columns in order of first appearance", base, Json::parse(R"({"data":[{"b":1,"a":2},{"c":3,"a":4}]})"),
         R"({"count":2} {"columns":[{"key":"a"},{"key":"b"},{"key":"c"}],"rows":[{"b":1,"a":2},{"c":3,"a":4}],"type":"table"})"},
        {"columns of the data, no rows", base, Json::parse(R"({"data":{"columns":["x"]}})"),
         R"({"count":0} {"columns":["x"],"rows":[],"type":"table"})"},
        {"rows that are no array", base, Json::parse(R"({"data":{"rows":"oops"}})"),
         R"({"count":0} {"rows":[],"type":"table"})"},
        {"null columns of the data win over inference", base, Json::parse(R"({"data":{"rows":[{"a":1}],"columns":null}})"),
         R"({"count":1} {"columns":null,"rows":[{"a":1}],"type":"table"})"},
        {"configured columns, title and options win", base + "title: T\ncolumns: [z]\noptions: {paged: true}\n",
         Json::parse(R"({"data":{"rows":[{"a":1},5],"columns":["x"]}})"),
         R"({"count":2} {"columns":["z"],"options":{"paged":true},"rows":[{"a":1},5],"title":"T","type":"table"})"},
        {"configured data when the argument is null", base + "data: [{q: 1}]\n", Json::parse(R"({"data":null})"),
         R"({"count":1} {"columns":[{"key":"q"}],"rows":[{"q":1}],"type":"table"})"},
        {"no data at all", base, Json::object(),
         "FAILED Error: table_tool data must be an array or {rows, columns}, got null"},
        {"a text as data", base, Json::parse(R"({"data":"hello"})"),
         "FAILED Error: table_tool data must be an array or {rows, columns}, got \"hello\""},
        {"arguments that are no object", base + "data: []\n", Json::array({1}), R"({"count":0} {"rows":[],"type":"table"})"},
        {"summary template", base + "summary: '{{ count }} orders found'\n", Json::parse(R"({"data":[1,2,3]})"),
         R"(3 orders found {"rows":[1,2,3],"type":"table"})"},
        {"summary that does not compile", base + "summary: '{{ count '\n", Json::parse(R"({"data":[1,2]})"),
         R"(2 rows {"rows":[1,2],"type":"table"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(table_execute(table(c.yaml), c.args)), c.want) << c.name;
}

TEST(ChartTool, PointsSummariesAndSpecs) {
    const std::string base = "kind: chart_tool\nname: c\n";
    // The point count is the larger of the label count and the total of series values. Here 3
    // labels stand against 2 + 2 values, which gives 4.
    const Json spec = Json::parse(R"({"type":"bar","labels":["a","b","c"],"series":[{"name":"x","values":[1,2]},{"name":"y","values":[3,4]}]})");
    EXPECT_EQ(shown(chart_execute(chart(base), Json{{"data", spec}})),
              R"({"points":4} {"spec":)" + to_json_text(spec) + R"(,"type":"chart"})");
    // Unlike the table tool, the chart tool accepts a scalar as data: it is wrapped as the spec
    // unchanged and counts 0 points.
    EXPECT_EQ(shown(chart_execute(chart(base), Json{{"data", 5}})), R"({"points":0} {"spec":5,"type":"chart"})");
    EXPECT_EQ(shown(chart_execute(chart(base), Json::object())),
              "FAILED Error: No data configured (set `data_file`, inline `data`, or pass `data`)");
    EXPECT_EQ(chart_execute(chart(base + "summary: '{{ count }} points drawn'\n"), Json{{"data", spec}}).content,
              "4 points drawn");
    // A template that cannot be compiled falls back to plain "4 points", not to the JSON form used
    // when no summary is configured.
    EXPECT_EQ(chart_execute(chart(base + "summary: '{% if %}'\n"), Json{{"data", spec}}).content, "4 points");
    // Labels longer than the series sum.
    EXPECT_EQ(chart_execute(chart(base), Json::parse(R"({"data":{"labels":[1,2,3,4,5],"series":[{"values":[1]}]}})"))
                  .content,
              R"({"points":5})");
    // Configured inline data.
    EXPECT_EQ(chart_execute(chart(base + "data: {labels: [a], series: []}\n"), Json::object()).content,
              R"({"points":1})");
}

TEST(TableChartTools, DataFilesBesideTheToolFile) {
    corvane::testkit::TempDir dir;
    dir.write("tools/rows.json", R"([{"n":1},{"n":2}])");
    // Valid YAML but not JSON, so the load below fails only if data files are read strictly as
    // JSON.
    dir.write("tools/bad.json", "n: 1\n");
    const std::string folder = (dir.path() / "tools").string();
    // A relative data file is read from the tool file's folder and wins over inline data.
    const auto path = dir.write("tools/t.yaml", "kind: table_tool\nname: t\ndata_file: rows.json\ndata: [9]\n").string();
    auto loaded = load_table_config(path);
    // ASSERT stops the test here, since the lines below dereference both the result and the
    // optional inside it.
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(to_json_text((*loaded)->data), R"([{"n":1},{"n":2}])");
    // With no data argument the rows read at load time are used: two rows, not the single inline
    // 9.
    EXPECT_EQ(table_execute(**loaded, Json::object()).content, R"({"count":2})");

    auto bad = parse_table_config("kind: table_tool\nname: t\ndata_file: bad.json\n", folder);
    ASSERT_FALSE(bad);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is the parser's own wording and is left unpinned.
    EXPECT_EQ(bad.error().rfind("Invalid JSON in '" + folder + "/bad.json': ", 0), 0u) << bad.error();
    auto missing = parse_chart_config("kind: chart_tool\nname: c\ndata_file: none.json\n", folder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Cannot read data file '" + folder + "/none.json': ", 0), 0u) << missing.error();
    // An absolute path is used as it is.
    auto absolute = parse_chart_config("kind: chart_tool\nname: c\ndata_file: " + folder + "/rows.json\n", "/elsewhere");
    // The base folder "/elsewhere" has no part in the path, otherwise the read would fail and this
    // assertion with it.
    ASSERT_TRUE(absolute && absolute->has_value());
    EXPECT_TRUE((*absolute)->data.is_array());
    // Another kind is declined; a file without kind is taken.
    auto other = parse_table_config("kind: chart_tool\nname: c\n", folder);
    // A decline is a success without a tool, not an error, which lets a caller tell "not mine"
    // from "mine but broken".
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    auto kindless = parse_chart_config("name: c\n", folder);
    ASSERT_TRUE(kindless && kindless->has_value());
    // A bare file name has an empty parent path, which is turned into "." as the base for relative
    // data files.
    EXPECT_EQ(tool_file_folder("t.yaml"), std::filesystem::path("."));
}

TEST(TableChartTools, DefinitionsAndFactories) {
    // The data property is added to configured parameters that lack it, and "properties" is
    // created when missing. The type given in the file is kept.
    EXPECT_EQ(to_json_text(*table_definition(table("kind: table_tool\nname: t\nparameters: {type: object}\n")).parameters),
              R"({"properties":{"data":{"description":"Optional data override: an array of rows, or {rows, columns}."}},"type":"object"})");
    EXPECT_EQ(to_json_text(*chart_definition(chart("kind: chart_tool\nname: c\nparameters: {type: object}\n")).parameters),
              R"({"properties":{"data":{"description":"Optional data override: a full chart spec {type, title, labels, series}."}},"type":"object"})");
    // A data property the file defines itself is left alone, and no "type" is added to the schema
    // around it.
    const auto own = table_definition(table("kind: table_tool\nname: t\nparameters: {properties: {data: {type: array}}}\n"));
    EXPECT_EQ(to_json_text(*own.parameters), R"({"properties":{"data":{"type":"array"}}})");
    const auto bare = chart_definition(chart("kind: chart_tool\nname: c\ndescription: d\nui: {chart: x}\n"));
    // Without configured parameters none are invented: the definition holds null, not a schema
    // with only the data property.
    EXPECT_TRUE(corvane::config::value_or_null(bare.parameters).is_null());
    EXPECT_EQ(bare.description, "d");
    EXPECT_EQ(to_json_text(*bare.ui), R"({"chart":"x"})");

    // The factories at positions 11 and 12, each call through the kernel.
    auto factories = tool_factories();
    // The index is zero-based, so position 11 is factories[10]. Inserting a factory ahead of these
    // two shifts both checks.
    EXPECT_EQ(factories[10]->kind(), "table_tool");
    EXPECT_EQ(factories[11]->kind(), "chart_tool");
    tools::testkit::ToolKernel k;
    // The warning looks for "count":0 in the content. The call below returns one row, so its
    // result must come back without the message.
    ASSERT_TRUE(k.load("t.yaml", "kind: table_tool\nname: rows\nwarnings:\n  - contains: '\"count\":0'\n    message: no rows\n"));
    ASSERT_TRUE(k.load("c.yaml", "kind: chart_tool\nname: plot\ndata: {labels: [a, b]}\n"));
    const Pid pid = k.session("s1", "ann");
    const ToolResult rows = k.call(pid, "rows", Json::parse(R"({"data":[{"a":1}]})"));
    EXPECT_EQ(shown(rows), R"({"count":1} {"columns":[{"key":"a"}],"rows":[{"a":1}],"type":"table"})");
    // Two labels and no series at all still count as 2 points, with the data taken from the loaded
    // file.
    EXPECT_EQ(k.call(pid, "plot", Json::object()).content, R"({"points":2})");
}
