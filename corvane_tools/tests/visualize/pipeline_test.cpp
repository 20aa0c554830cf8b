// The visualize tool's data pipeline and its value rules.
#include <gtest/gtest.h>

#include <cmath>

#include "corvane_tools/visualize/pipeline.hpp"

using namespace corvane;
using namespace corvane::tools::visualize_tool;

namespace {

// Expects a JSON array and gives its elements as rows; "[]" gives no rows. Elements need not be
// objects, which the limit cases use with [1,2].
std::vector<Json> rows_of_text(const char* text) {
    Json parsed = Json::parse(text);
    // Both iterators must come from the same named value. Parsing twice inside the call would pair
    // iterators of two different containers.
    return std::vector<Json>(parsed.begin(), parsed.end());
}

// The content of the pipeline's result, or "ERROR: ..."
std::string run(const char* args, const char* rows) {
    // Arguments and rows are parsed separately, since the pipeline takes rows that have already
    // been extracted from the data.
    auto built = run_pipeline(Json::parse(args), rows_of_text(rows));
    return built ? built->content : "ERROR: " + built.error();
}

}  // namespace

TEST(VisualizeValues, NumericAndTextViews) {
    struct Case {
        Json value;
        // Empty means the value has no numeric view, which differs from the number 0: "1e-999"
        // underflows to 0 but is still numeric.
        std::optional<double> number;
    };
    // Text counts as a number only if the whole of it, apart from surrounding spaces, is a decimal
    // number: "5." and ".5" pass, "12abc" and "0x10" do not. Too large an exponent gives infinity
    // with the sign kept. Booleans and null have no numeric view.
    const std::vector<Case> cases = {
        {5, 5},          {-2.5, -2.5},    {" 5 ", 5},        {"5.0", 5},     {"+1e3", 1000},  {"1E-2", 0.01},
        {".5", 0.5},     {"5.", 5},       {"0x10", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt},
        {"e5", std::nullopt}, {"1e", std::nullopt}, {"--1", std::nullopt}, {"1 000", std::nullopt},
        {"nan(1)", std::nullopt}, {"infinite", std::nullopt}, {Json(nullptr), std::nullopt}, {true, std::nullopt},
        {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(numeric_view(c.value), c.number) << c.value.dump();
    // The words for infinity match in any letter case. Only infiniteness is checked here, not the
    // sign.
    for (const char* word : {"inf", "INF", "Infinity", "-inFinity"}) {
        auto n = numeric_view(word);
        ASSERT_TRUE(n) << word;
        EXPECT_TRUE(std::isinf(*n)) << word;
    }
    // NaN is unequal to itself, so it cannot stand in the table above, where the optionals are
    // compared with ==.
    auto nan = numeric_view("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(text_view("a b"), "a b");
    // Text is viewed without quotes, while other values are viewed as their compact JSON.
    EXPECT_EQ(text_view(Json::parse(R"({"a":[1,null]})")), R"({"a":[1,null]})");
}

TEST(VisualizeValues, OrderAndOperators) {
    struct Case {
        Json value;
        const char* op;
        Json operand;
        bool holds;
    };
    // Two values compare as numbers when both have a numeric view, else as text. So "10" is
    // greater than 9, but "10" against "9a" compares '1' with '9' and is less. Equality of text
    // minds letter case; contains, starts and ends do not. Null equals the text "null" through its
    // text view. An unknown operator such as "between" never holds here, even for equal values.
    const std::vector<Case> cases = {
        {5, "eq", "5.0", true},        {5, "eq", " 5 ", true},        {"abc", "eq", "ABC", false},
        {"abc", "ne", "ABC", true},    {"xABy", "contains", "ab", true}, {"Hello", "starts", "he", true},
        {"Hello", "ends", "LO", true}, {"x", "contains", "", true},    {"10", "gt", 9, true},
        {"10", "gt", "9a", false},     {"10", "lt", "9a", true},      {3, "gte", 3, true},
        {3, "lte", 2, false},          {"NaN", "eq", "NaN", false},   {1, "between", 1, false},
        {Json(nullptr), "eq", "null", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_condition(c.value, c.op, c.operand), c.holds) << c.value.dump() << " " << c.op << " "
                                                                      << c.operand.dump();
    }
    // NaN is neither less nor greater than 1, so the order calls them equal. The eq operator still
    // refuses NaN against NaN, so it cannot rest on this result alone.
    EXPECT_EQ(compare_values("NaN", 1), 0);
    // When one text is a prefix of the other, the shorter one comes first.
    EXPECT_EQ(compare_values("ab", "abc"), -1);
    EXPECT_TRUE(is_chart_type("pie"));
    EXPECT_FALSE(is_chart_type("Pie"));
    EXPECT_FALSE(is_chart_type("table"));
    // Entries that are no text are dropped. Empty names and duplicates stay, in the given order.
    EXPECT_EQ(metric_fields(Json::parse(R"({"sum":["a",1,"","a"]})"), "sum"), (std::vector<std::string>{"a", "", "a"}));
    EXPECT_TRUE(metric_fields(Json::parse(R"({"sum":5})"), "sum").empty());
}

TEST(VisualizePipeline, Stages) {
    struct Case {
        const char* name;
        // Call arguments as the tool would receive them. Members of an object are visited in key
        // order, not as written: {"lte":1,"gte":2} is applied as gte 2, which keeps v = 3 and v =
        // 2.
        const char* args;
        const char* rows;
        // A table result reads {"count","rows"}, counting the rows left at the end; after an
        // aggregate that is the number of groups. A chart result is the bare spec, so an expected
        // text that begins with labels also shows that the chart path was taken.
        const char* content;
    };
    // Row b holds its v as text, to show that sums and comparisons accept numeric text. Row d has
    // neither v nor g, so it drops out of filters on v and forms a group of its own under
    // group_by.
    const char* people = R"([{"n":"a","v":3,"g":"x"},{"n":"b","v":"1","g":"y"},{"n":"c","v":2,"g":"x"},{"n":"d"}])";
    // Some results need a trace. Group x sums 3 + 2 = 5.0 and averages 2.5; the group without g
    // has nothing to add, so its sum is -0.0 and its average null. Keys order as JSON text, where
    // a quote sorts before digits and 10 before 9. On a tie min keeps the first value and max the
    // last, each in its original type. Sorting treats an absent field as the largest value. An
    // infinite sum of opposite signs is NaN, written as null.
    const std::vector<Case> cases = {
        {"filter by the first operator only", R"({"filter":{"v":{"lte":1,"gte":2}}})", people,
         R"({"count":2,"rows":[{"g":"x","n":"a","v":3},{"g":"x","n":"c","v":2}]})"},
        {"a field mapped to a value filters nothing", R"({"filter":{"v":3}})", people,
         R"({"count":4,"rows":[{"g":"x","n":"a","v":3},{"g":"y","n":"b","v":"1"},{"g":"x","n":"c","v":2},{"n":"d"}]})"},
        {"an unknown operator drops all", R"({"filter":{"v":{"near":3}}})", people, R"({"count":0,"rows":[]})"},
        {"ne drops rows without the field", R"({"filter":{"v":{"ne":3}}})", people,
         R"({"count":2,"rows":[{"g":"y","n":"b","v":"1"},{"g":"x","n":"c","v":2}]})"},
        {"filter that is no object", R"({"filter":null})", people,
         "ERROR: filter must be an object of { field: { op: value } }"},
        {"aggregate without metrics", R"({"aggregate":{"count":1}})", people,
         "ERROR: aggregate has no metrics (set count, or sum/avg/min/max)"},
        {"aggregate that is no object", R"({"aggregate":[1]})", people,
         "ERROR: aggregate has no metrics (set count, or sum/avg/min/max)"},
        {"count without grouping", R"({"aggregate":{"count":true}})", people, R"({"count":1,"rows":[{"count":4}]})"},
        {"no rows, no groups", R"({"aggregate":{"count":true}})", "[]", R"({"count":0,"rows":[]})"},
        {"groups by key bytes, sums and averages", R"({"aggregate":{"count":true,"sum":"v","avg":["v"]},"group_by":"g"})",
         people,
         R"({"count":3,"rows":[{"avg_v":null,"count":1,"sum_v":-0.0},{"avg_v":2.5,"count":2,"g":"x","sum_v":5.0},{"avg_v":1.0,"count":1,"g":"y","sum_v":1.0}]})"},
        {"group order: empty key, strings, then numbers as text", R"({"aggregate":{"count":true},"group_by":"k"})",
         R"([{"k":10},{"k":9},{"k":"9"},{"z":1}])",
         R"({"count":4,"rows":[{"count":1},{"count":1,"k":"9"},{"count":1,"k":10},{"count":1,"k":9}]})"},
        {"min and max ties", R"({"aggregate":{"min":"v","max":"v"}})", R"([{"v":5},{"v":"5"},{"w":1}])",
         R"({"count":1,"rows":[{"max_v":"5","min_v":5}]})"},
        {"min and max left out without the field", R"({"aggregate":{"sum":"q","min":"q","max":"q"}})", people,
         R"({"count":1,"rows":[{"sum_q":-0.0}]})"},
        {"a non-finite sum is null", R"({"aggregate":{"sum":"v"}})", R"([{"v":"inf"},{"v":"-inf"}])",
         R"({"count":1,"rows":[{"sum_v":null}]})"},
        {"sort ascending, absent last, stable", R"({"sort":{"by":"v"}})", R"([{"v":2,"i":1},{"i":2},{"v":1},{"v":2,"i":3}])",
         R"({"count":4,"rows":[{"v":1},{"i":1,"v":2},{"i":3,"v":2},{"i":2}]})"},
        {"sort descending puts absent first", R"({"sort":{"by":"v","dir":"desc"}})", R"([{"v":1},{"i":2},{"v":3}])",
         R"({"count":3,"rows":[{"i":2},{"v":3},{"v":1}]})"},
        {"DESC sorts ascending", R"({"sort":{"by":"v","dir":"DESC"}})", R"([{"v":3},{"v":1}])",
         R"({"count":2,"rows":[{"v":1},{"v":3}]})"},
        {"sort without a text by", R"({"sort":{"by":1}})", R"([{"v":3},{"v":1}])", R"({"count":2,"rows":[{"v":3},{"v":1}]})"},
        {"limit 0", R"({"limit":0})", people, R"({"count":0,"rows":[]})"},
        {"negative and fractional limits are ignored", R"({"limit":-1})", R"([1,2])", R"({"count":2,"rows":[1,2]})"},
        {"a fractional limit is ignored", R"({"limit":1.5})", R"([1,2])", R"({"count":2,"rows":[1,2]})"},
        {"limit", R"({"limit":1})", R"([1,2])", R"({"count":1,"rows":[1]})"},
        {"table with series given asks for a table", R"({"as":"table","series":[]})", R"([{"a":1}])",
         R"({"count":1,"rows":[{"a":1}]})"},
        {"unknown as without x or series", R"({"as":"donut"})", R"([{"a":1}])", R"({"count":1,"rows":[{"a":1}]})"},
        {"unknown as with x gives a bar chart", R"({"as":"donut","x":"m"})", R"([{"m":"jan","v":1},{"v":2}])",
         R"({"labels":["jan",null],"series":[{"name":"v","values":[1,2]}],"title":null,"type":"bar"})"},
        {"empty series chooses them", R"({"series":[],"title":"T"})", R"([{"m":"jan","v":"1","w":2},{"m":"feb","q":3}])",
         R"({"labels":["jan","feb"],"series":[{"name":"v","values":["1",null]},{"name":"w","values":[2,null]},{"name":"q","values":[null,3]}],"title":"T","type":"bar"})"},
        {"all numeric: the first member labels", R"({"as":"line"})", R"([{"b":2,"a":1},{"a":3,"b":4}])",
         R"({"labels":[1,3],"series":[{"name":"b","values":[2,4]}],"title":null,"type":"line"})"},
        {"series given, names default to fields", R"({"as":"pie","series":[{"field":"v"},{"field":"v","name":"V"},7]})",
         R"([{"k":"a","v":1}])",
         R"({"labels":["a"],"series":[{"name":"v","values":[1]},{"name":"V","values":[1]},{"name":"","values":[null]}],"title":null,"type":"pie"})"},
    };
    // The case name is the message, as the long JSON texts alone would not tell which rule failed.
    for (const auto& c : cases) EXPECT_EQ(run(c.args, c.rows), c.content) << c.name;
}

TEST(VisualizePipeline, Blocks) {
    // Columns given as null still count as given, so nothing is inferred from the rows. The title
    // and options are copied into the block.
    auto table = run_pipeline(Json::parse(R"({"title":"T","columns":null,"options":{"paged":true}})"),
                              rows_of_text(R"([{"a":1}])"));
    ASSERT_TRUE(table);
    EXPECT_EQ(to_json_text(table->block), R"({"columns":null,"options":{"paged":true},"rows":[{"a":1}],"title":"T","type":"table"})");
    // Columns are the union over the rows: c appears only in the second row and is added after
    // those of the first. Within a row the members come in key order, so a precedes b.
    auto inferred = run_pipeline(Json::object(), rows_of_text(R"([{"b":1,"a":2},{"c":3}])"));
    ASSERT_TRUE(inferred);
    EXPECT_EQ(to_json_text(inferred->block["columns"]), R"([{"key":"a"},{"key":"b"},{"key":"c"}])");
    // No x or series is given, so the non-numeric m supplies the labels and the numeric v becomes
    // the series. The block nests the spec under "spec", while the content carries it alone.
    auto chart = run_pipeline(Json::parse(R"({"as":"area"})"), rows_of_text(R"([{"m":"x","v":1}])"));
    ASSERT_TRUE(chart);
    EXPECT_EQ(to_json_text(chart->block),
              R"({"spec":{"labels":["x"],"series":[{"name":"v","values":[1]}],"title":null,"type":"area"},"type":"chart"})");
}
