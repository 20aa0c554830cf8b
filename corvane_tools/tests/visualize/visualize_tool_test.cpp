// The visualize tool: loading, definition, spec building and `source`
// references to earlier results of a small listing tool in the same session.
#include <gtest/gtest.h>

#include "corvane/kernel/tool_catalog.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/visualize/visualize_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::visualize_tool;

namespace {

// Fails the test on an error as well as on a decline, then returns an empty tool so that the
// caller can go on. A file must name its kind here, or it is declined.
VisualizeTool tool_of(const std::string& yaml, const std::filesystem::path& base = ".") {
    auto tool = visualize_tool::parse_config(yaml, base);
    EXPECT_TRUE(tool && tool->has_value()) << (tool ? "declined" : tool.error());
    return tool && tool->has_value() ? std::move(**tool) : VisualizeTool{};
}

// Builds without a kernel or session, so only the call's own data and the tool's static data can
// be reached. Content and block are joined by a space, so one comparison covers both.
std::string built(const VisualizeTool& tool, const char* args) {
    auto b = build_spec(tool, Json::parse(args));
    return b ? b->content + " " + to_json_text(b->block) : "ERROR: " + b.error();
}

// Each call returns the next page of a listing: data {rows: [...]}.
class ListingTool final : public ToolHandler {
public:
    explicit ListingTool(std::vector<Json> pages) : pages_(std::move(pages)) {}
    // Ignores its arguments; the result depends only on how many calls ran before. The body is a
    // coroutine, so the counter moves when the result is awaited.
    boost::asio::awaitable<ToolResult> execute(Json) override {
        // The content is deliberately plain text that is no JSON, which the test of field
        // "content" relies on.
        ToolResult r = ToolResult::ok("page");
        // The index wraps around, so a fifth call with four pages returns the first page again.
        // The list must not be empty, as the modulo would then divide by zero.
        const Json page = pages_[next_++ % pages_.size()];
        // A null page leaves the data unset, which stands for a successful call that returned no
        // data. That differs from a page with empty rows.
        if (!page.is_null()) r.data = page;
        co_return r;
    }

private:
    std::vector<Json> pages_;
    // Lives in the handler, not in the session, so sessions calling the same registered tool share
    // one position in the listing.
    std::size_t next_ = 0;
};

}  // namespace

TEST(VisualizeTool, LoadingAndDefinition) {
    corvane::testkit::TempDir dir;
    dir.write("sub/rows.json", R"([{"a":1}])");
    // The file name is relative to sub, the folder of the YAML file, and the data file wins over
    // the inline [9].
    const auto path = dir.write("sub/v.yaml", "kind: visualize_tool\nname: v\ndata_file: rows.json\ndata: [9]\n");
    auto loaded = visualize_tool::load_config(path.string());
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(to_json_text((*loaded)->data), R"([{"a":1}])");

    // A missing kind is declined here, whereas the table and chart parsers accept a file without
    // one.
    auto declined = visualize_tool::parse_config("name: v\n", ".");
    ASSERT_TRUE(declined);
    EXPECT_FALSE(declined->has_value());
    // A name made only of spaces counts as empty. The kind matches, so this is an error and not a
    // decline.
    auto blank = visualize_tool::parse_config("kind: visualize_tool\nname: '  '\n", ".");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "visualize_tool requires a non-empty 'name'");
    auto bad_data = visualize_tool::parse_config("kind: visualize_tool\nname: v\ndata_file: none.json\n", dir.path());
    ASSERT_FALSE(bad_data);
    // Only the prefix is compared, because the reason after the colon comes from the system.
    EXPECT_EQ(bad_data.error().rfind("Cannot read data file '" + dir.file("none.json") + "': ", 0), 0u);

    // The delimiter j is needed because the descriptions contain a closing parenthesis followed by
    // a quote, which would end a plain raw string. The pieces are joined with nothing between
    // them, so each must carry its own comma. Properties stand in key order, as the serialized
    // object writes them.
    const std::string schema =
        R"j({"properties":{"aggregate":{"description":"Metrics over each group (or all rows): count (bool), and sum/avg/min/max given as a field name or array of field names. Results are prefixed (e.g. sum_cost, avg_turns).","type":"object"},)j"
        R"j("as":{"description":"Output block type. Defaults to chart when x/series are set, else table.","enum":["table","bar","line","area","pie","scatter"],"type":"string"},)j"
        R"j("columns":{"description":"Table columns: [{ key, title, align }]. Inferred from row keys when omitted.","type":"array"},)j"
        R"j("data":{"description":"Array of row objects, or a full table/chart spec object. Required unless configured statically or a `source` is given."},)j"
        R"j("filter":{"description":"Keep rows matching every condition: { field: { op: value } }, op in eq/ne/gt/gte/lt/lte/contains/starts/ends.","type":"object"},)j"
        R"j("group_by":{"description":"Field to group rows by before aggregating.","type":"string"},)j"
        R"j("limit":{"description":"Keep at most this many rows after transform.","type":"integer"},)j"
        R"j("options":{"description":"Rendering options (sortable/searchable/paged).","type":"object"},)j"
        R"j("series":{"description":"Chart series: [{ field, name }]. Defaults to all numeric fields.","type":"array"},)j"
        R"j("sort":{"properties":{"by":{"description":"Field to sort by","type":"string"},"dir":{"description":"Sort direction (default asc)","enum":["asc","desc"],"type":"string"}},"type":"object"},)j"
        R"j("source":{"description":"Reference a prior tool result in this session instead of passing data inline: { tool, index, field, path, pages }. field: data (default) / content / visual; index: 0 = most recent; pages: true combines the data rows of every prior call of the tool (e.g. all trace_sessions pages); path: optional dot-path into the extracted data.","type":"object"},)j"
        R"j("title":{"description":"Optional title","type":"string"},)j"
        R"j("x":{"description":"Field to use as chart labels (defaults to the first non-numeric field)","type":"string"}},"type":"object"})j";
    EXPECT_EQ(to_json_text(parameter_schema()), schema);
    EXPECT_EQ(to_json_text(*definition(tool_of("kind: visualize_tool\nname: v\n")).parameters), schema);
    // Parameters that are no object are passed over in favour of the built-in schema.
    EXPECT_EQ(to_json_text(*definition(tool_of("kind: visualize_tool\nname: v\nparameters: [1]\n")).parameters), schema);
    // An empty object is still an object, so it replaces the built-in schema. Only absent or
    // non-object parameters fall back to it.
    EXPECT_EQ(to_json_text(*definition(tool_of("kind: visualize_tool\nname: v\nparameters: {}\n")).parameters), "{}");
    const auto with_ui = definition(tool_of("kind: visualize_tool\nname: v\ndescription: d\nui: text\n"));
    EXPECT_EQ(with_ui.description, "d");
    // The ui value is handed on as it is and need not be an object.
    EXPECT_EQ(to_json_text(*with_ui.ui), R"("text")");
    EXPECT_EQ(tool_factories()[12]->kind(), "visualize_tool");
}

TEST(VisualizeTool, SpecClassification) {
    // Has no static data, so the outcome of each case comes from its arguments alone.
    const VisualizeTool bare = tool_of("kind: visualize_tool\nname: v\n");
    struct Case {
        const char* name;
        const char* args;
        std::string want;
    };
    // An object is a chart if its type is a known chart type, or if it has labels or series. The
    // type "bar" is filled in only when none is given; "donut" is left as it is. Otherwise rows
    // make it a table, and an unknown type such as "grid" becomes "table". Rows that are no array
    // are kept in the block but counted as 0. A finished chart block has none of these at its top
    // level and is refused. Null means no data, a different error from data of the wrong shape.
    const std::vector<Case> cases = {
        {"labels without type become a bar chart", R"({"data":{"labels":["a"]}})",
         R"({"labels":["a"],"type":"bar"} {"spec":{"labels":["a"],"type":"bar"},"type":"chart"})"},
        {"a chart type with rows is a chart", R"({"data":{"type":"line","rows":[1]}})",
         R"({"rows":[1],"type":"line"} {"spec":{"rows":[1],"type":"line"},"type":"chart"})"},
        {"series with another type stays as it is", R"({"data":{"type":"donut","series":[]}})",
         R"({"series":[],"type":"donut"} {"spec":{"series":[],"type":"donut"},"type":"chart"})"},
        {"a table spec", R"({"data":{"type":"table","rows":[1,2],"title":"T"}})",
         R"({"count":2} {"rows":[1,2],"title":"T","type":"table"})"},
        {"rows with an unknown type pass as a table", R"({"data":{"type":"grid","rows":[1,2,3]}})",
         R"({"count":3} {"rows":[1,2,3],"type":"table"})"},
        {"a table whose rows are no array", R"({"data":{"type":"table","rows":5}})",
         R"({"count":0} {"rows":5,"type":"table"})"},
        {"a chart block is no spec", R"({"data":{"type":"chart","spec":{}}})",
         "ERROR: data must be an array of row objects or a table/chart spec object"},
        {"an empty object", R"({"data":{}})", "ERROR: data must be an array of row objects or a table/chart spec object"},
        {"a text", R"({"data":"x"})", "ERROR: data must be an array of row objects or a table/chart spec object"},
        {"a number", R"({"data":5})", "ERROR: data must be an array of row objects or a table/chart spec object"},
        {"no data", R"({"data":null})", "ERROR: No data provided — pass `data` (a rows array or a table/chart spec)"},
        {"rows go through the pipeline", R"({"data":[{"a":1},{"a":2}],"limit":1})",
         R"({"count":1,"rows":[{"a":1}]} {"columns":[{"key":"a"}],"rows":[{"a":1}],"type":"table"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(built(bare, c.args), c.want) << c.name;
    // Static data, read by the pipeline with the call's arguments.
    const VisualizeTool configured = tool_of("kind: visualize_tool\nname: v\ndata: [{a: 1}, {a: 2}]\n");
    // The filter comes from the call while the rows come from the configuration: a = 1 fails gt 1,
    // so one row is left.
    EXPECT_EQ(built(configured, R"({"filter":{"a":{"gt":1}}})"),
              R"({"count":1,"rows":[{"a":2}]} {"columns":[{"key":"a"}],"rows":[{"a":2}],"type":"table"})");
}

TEST(VisualizeTool, SourceValuesAndPaths) {
    // Rows are unwrapped from an object with a rows member; an array is returned as it is.
    EXPECT_EQ(to_json_text(rows_of(Json::parse(R"({"rows":[1]})"))), "[1]");
    EXPECT_EQ(to_json_text(rows_of(Json::parse("[2]"))), "[2]");
    // For a chart block the useful data is its spec, without the wrapper that carries the block
    // type.
    EXPECT_EQ(to_json_text(block_data(Json::parse(R"({"spec":{"a":1},"type":"chart"})"))), R"({"a":1})");
    const Json nested = Json::parse(R"({"a":{"b":[1,2]}})");
    // Blank segments are skipped, so "a. .b" resolves like "a.b".
    EXPECT_EQ(to_json_text(*lookup_path(nested, "a. .b")), "[1,2]");
    // A path with no segments left after trimming selects the whole value rather than failing.
    EXPECT_EQ(to_json_text(*lookup_path(nested, " ")), to_json_text(nested));
    // Paths step through object members only. The array at a.b has no member "0", so the lookup
    // comes back empty.
    EXPECT_FALSE(lookup_path(nested, "a.b.0"));
    EXPECT_FALSE(lookup_path(nested, "z"));

    ToolResult table = ToolResult::ok("not json");
    // Has a visual but no data, and its content is not JSON, so each way of selecting a field
    // gives a different answer below.
    table.visual = Json::parse(R"({"type":"table","rows":[{"a":1}]})");
    EXPECT_EQ(to_json_text(*select_source_field(table, "visual")), R"([{"a":1}])");
    // Without a field the selection moves past the unset data and finds the rows of the visual.
    EXPECT_EQ(to_json_text(*select_source_field(table, std::nullopt)), R"([{"a":1}])");
    // A field that is named explicitly gets no fallback, even though the visual could have
    // supplied rows.
    EXPECT_EQ(select_source_field(table, "data").error(), "source tool returned no data");
    EXPECT_EQ(select_source_field(table, "content").error(), "source content is not valid JSON");
    // Field names are matched with letter case, and the error repeats the name as it was given.
    EXPECT_EQ(select_source_field(table, "Data").error(),
              R"(unknown source.field 'Data' (use "data", "visual" or "content"))");
    ToolResult blocks = ToolResult::ok("[3]");
    blocks.visual = Json::array();
    // A visual that is present but is an empty list of blocks yields null, not an error. The
    // content "[3]" is not tried, since the visual was asked for by name.
    EXPECT_TRUE(select_source_field(blocks, "visual")->is_null());
    EXPECT_EQ(select_source_field(ToolResult::ok("x"), "visual").error(), "source tool returned no visual");
    // The content is the last resort when no field is named, and it serves only if it parses as
    // JSON.
    EXPECT_EQ(to_json_text(*select_source_field(ToolResult::ok("[3,4]"), std::nullopt)), "[3,4]");
    EXPECT_EQ(select_source_field(ToolResult::ok("x"), std::nullopt).error(),
              "source tool returned no data/visual and its content is not JSON");
}

TEST(VisualizeTool, SourcesThroughTheKernel) {
    tools::testkit::ToolKernel k;
    // Listed oldest first, while a source index counts back from the newest. So index 0 is the
    // page with 3, 4 and 5, index 1 the call without data, index 2 the empty page, and index 3 the
    // page with 1 and 2.
    const std::vector<Json> pages = {Json::parse(R"({"rows":[{"n":1},{"n":2}]})"), Json::parse(R"({"rows":[]})"),
                                     Json(nullptr), Json::parse(R"({"rows":[{"n":3},{"n":4},{"n":5}]})")};
    RegisteredTool listing;
    listing.definition.name = "list";
    listing.handler = std::make_shared<ListingTool>(pages);
    // Registered directly with its handler, as this tool has no YAML file. Registration is
    // asynchronous and is run to its end before the session starts calling.
    corvane::testkit::run(k.kernel->tools().register_tool("list", std::move(listing)));
    ASSERT_TRUE(k.load("v.yaml", "kind: visualize_tool\nname: viz\n"));
    // The same kind of tool but with rows of its own, to show whether a source or the static data
    // wins.
    ASSERT_TRUE(k.load("s.yaml", "kind: visualize_tool\nname: viz_static\ndata: [{n: 9}]\n"));
    const Pid ann = k.session("s-ann", "ann");
    // One call per page, so the session's history holds exactly four results of "list". The
    // indexes below count only results of the named tool, so the later calls of viz do not shift
    // them.
    for (std::size_t i = 0; i < pages.size(); ++i) ASSERT_TRUE(k.call(ann, "list", Json::object()).success);

    // Runs as ann unless another process is given; the pointer is only read during the call. The
    // visual is left out, as the content already shows which rows were taken.
    const auto call = [&](const char* args, const std::string& tool = "viz", const Pid* pid = nullptr) {
        ToolResult r = k.call(pid ? *pid : ann, tool, Json::parse(args));
        return (r.success ? "" : "FAILED ") + r.content;
    };
    // Pages: oldest first, results without data skipped.
    EXPECT_EQ(call(R"({"source":{"tool":"list","pages":true}})"),
              R"({"count":5,"rows":[{"n":1},{"n":2},{"n":3},{"n":4},{"n":5}]})");
    // Only the boolean true combines pages. The text "true" is ignored, so index 3 applies and
    // selects the oldest page.
    EXPECT_EQ(call(R"({"source":{"tool":"list","pages":"true","index":3}})"),
              R"({"count":2,"rows":[{"n":1},{"n":2}]})");
    // Single: index 0 is the most recent; -1 and 1.5 count as 0.
    EXPECT_EQ(call(R"({"source":{"tool":"list"}})"), R"({"count":3,"rows":[{"n":3},{"n":4},{"n":5}]})");
    EXPECT_EQ(call(R"({"source":{"tool":"list","index":-1}})"), call(R"({"source":{"tool":"list","index":1.5}})"));
    // An empty page is a valid result with 0 rows, unlike a call that returned no data.
    EXPECT_EQ(call(R"({"source":{"tool":"list","index":2}})"), R"({"count":0,"rows":[]})");
    // Four results give the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(call(R"({"source":{"tool":"list","index":4}})"), "FAILED Error: no result #4 for tool 'list' in session 's-ann'");
    // The path applies after the rows have been unwrapped. What is left is an array, which has no
    // member "rows".
    EXPECT_EQ(call(R"({"source":{"tool":"list","index":3,"path":"rows"}})"), "FAILED Error: source path 'rows' not found");
    // The combined rows pass through the same stages as inline data: 1 + 2 + 3 + 4 + 5 = 15.0.
    EXPECT_EQ(call(R"({"source":{"tool":"list","pages":true},"aggregate":{"sum":"n"}})"),
              R"({"count":1,"rows":[{"sum_n":15.0}]})");
    // Data wins over any source; a null data lets the source speak.
    EXPECT_EQ(call(R"({"data":[1],"source":5})"), R"({"count":1,"rows":[1]})");
    EXPECT_EQ(call(R"({"data":null,"source":{"tool":"list","index":3}})"), R"({"count":2,"rows":[{"n":1},{"n":2}]})");
    // The content of a listing page is no JSON.
    EXPECT_EQ(call(R"({"source":{"tool":"list","index":1,"field":"content"}})", "viz_static"),
              "FAILED Error: source content is not valid JSON");
    // A null source is an error when there is no data in the call, while a null data merely counts
    // as absent.
    EXPECT_EQ(call(R"({"source":null})"), "FAILED Error: source must be an object {tool, index, field, path, pages}");
    EXPECT_EQ(call(R"({"source":{"tool":5}})"), "FAILED Error: source.tool is required");
    // A source wins over static data, so the configured 9 does not appear. The order is data of
    // the call, then source, then static data.
    EXPECT_EQ(call(R"({"source":{"tool":"list","pages":true}})", "viz_static"),
              R"({"count":5,"rows":[{"n":1},{"n":2},{"n":3},{"n":4},{"n":5}]})");
    // Another session has no results of the tool; a process outside sessions has no session.
    const Pid bob = k.session("s-bob", "bob");
    // History is looked up per session. Pages that yield no rows are an error here, not an empty
    // table.
    EXPECT_EQ(call(R"({"source":{"tool":"list","pages":true}})", "viz", &bob),
              "FAILED Error: source.pages: tool 'list' produced no data rows in this session");
    const Pid bare = k.bare();
    // The bare process has no session to search, which is reported apart from a session without
    // results.
    EXPECT_EQ(call(R"({"source":{"tool":"list"}})", "viz", &bare), "FAILED Error: source requires a session context");

    // Without a context a source is ignored.
    VisualizeToolHandler handler(tool_of("kind: visualize_tool\nname: v\ndata: [{n: 9}]\n"));
    // The plain entry point has no context to resolve a source with, so the static row is used and
    // the call succeeds.
    const ToolResult direct = corvane::testkit::run(handler.execute(Json::parse(R"({"source":{"tool":"list"}})")));
    EXPECT_EQ(direct.content, R"({"count":1,"rows":[{"n":9}]})");
    // A session id alone is not enough, because the context must also give access to earlier
    // results. Here the call fails instead of falling back to the static data, unlike the call
    // without a context above.
    ToolContext no_history;
    no_history.session_id = "s-ann";
    const ToolResult composed = corvane::testkit::run(
        handler.execute_in_context(no_history, Json::parse(R"({"source":{"tool":"list"}})"), nullptr));
    EXPECT_EQ(composed.content, "Error: tool composition is not available in this context");
}
