/*
 * Checks the JSON tool from its YAML config through to the text of a result. Most cases build a
 * tool with tool_of and read one member of the results through found, which both report a failure
 * themselves; the cases that need the whole output, a log record or an error call run or
 * parse_config directly. Expected lists depend on order, since results follow the configured
 * paths, then sorted object keys, then array positions.
 */
#include <gtest/gtest.h>

#include "corvane/log/log.hpp"
#include "corvane_tools/json_tool/json_tool.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// The fixed head holds the keys shared by the cases, so `yaml` must not repeat them. The parsed
// value has two layers: the outer one carries a parse error, the inner one may be empty, hence the
// double dereference.
json_tool::JsonTool tool_of(const std::string& yaml) {
    auto parsed = json_tool::parse_config("kind: json_tool\nname: find\ndescription: d\nparameters: {}\n" + yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

// The values of `member` in the results, in order.
std::vector<Json> found(const json_tool::JsonTool& tool, const Json& args, const char* member = "name") {
    auto r = json_tool::run(tool, args);
    EXPECT_TRUE(r.success) << r.content;
    std::vector<Json> out;
    if (!r.success) return out;
    const Json parsed = Json::parse(r.content);
    // An item without `member` adds a null instead of being skipped, so the list keeps one entry
    // per result.
    for (const auto& item : parsed["results"]) out.push_back(item.contains(member) ? item[member] : Json());
    return out;
}

// `b` is written before `a`, which lets a test tell key order from file order. "Банан" has "ан"
// only inside the word, which separates prefix matching from substring matching.
const char* kPeople = R"(data:
  b: {items: [{title: Банан, id: 1}, {title: анна, id: 2}]}
  a: {items: [{title: Анатолий, id: 3}, {title: Ан, id: 4}, {title: x, id: 5}]}
)";

}  // namespace

TEST(JsonTool, ModesCaseAndPathsInKeyOrder) {
    using V = std::vector<Json>;
    auto prefix = tool_of(std::string(kPeople) + "search: {paths: ['*.items'], field: title, mode: prefix, source_field: group}\n");
    // The spaces around the query are dropped and case is ignored, so "анна" matches too, while
    // "Банан" does not begin with the query.
    EXPECT_EQ(found(prefix, {{"query", " Ан "}}, "title"), (V{"Анатолий", "Ан", "анна"}));  // a before b
    // `source_field` adds the key that `*` stood for: two hits come from `a`, one from `b`.
    EXPECT_EQ(found(prefix, {{"query", "Ан"}}, "group"), (V{"a", "a", "b"}));
    auto exact = tool_of(std::string(kPeople) + "search: {paths: ['*.items'], field: title, mode: exact}\n");
    EXPECT_EQ(found(exact, {{"query", "ан"}}, "title"), (V{"Ан"}));
    auto capital = tool_of(std::string(kPeople) + "search: {paths: ['*.items'], field: title, mode: Exact}\n");
    // Mode names are case-sensitive. `Exact` is not taken as `exact`; it matches substrings, so
    // four titles come back where `exact` gave one.
    EXPECT_EQ(found(capital, {{"query", "ан"}}, "title"), (V{"Анатолий", "Ан", "Банан", "анна"}));
    auto sensitive = tool_of(std::string(kPeople) + "search: {paths: ['*.items'], field: title, case_sensitive: true}\n");
    // With case kept, the capital "Ан" in "Анатолий" and "Ан" no longer matches the lower-case
    // query.
    EXPECT_EQ(found(sensitive, {{"query", "ан"}}, "title"), (V{"Банан", "анна"}));

    // The whole output: the query as written, counts, members in key order.
    auto limited = tool_of(std::string(kPeople) + "search: {paths: [a.items], field: title, limit: 1}\n");
    // Both "Анатолий" and "Ан" match, yet `total` is 1 like `shown`: with a limit of 1 the second
    // match is not counted.
    EXPECT_EQ(json_tool::run(limited, {{"query", "АН"}}).content,
              "{\n  \"query\": \"АН\",\n  \"results\": [\n    {\n      \"id\": 3,\n      \"title\": \"Анатолий\"\n    }\n  ],\n"
              "  \"shown\": 1,\n  \"total\": 1\n}");
    auto none = tool_of(std::string(kPeople) + "search: {paths: [a.items], field: title, limit: 0}\n");
    // A limit of 0 means no results, not an unlimited number.
    EXPECT_TRUE(found(none, {{"query", "ан"}}).empty());
    EXPECT_EQ(json_tool::run(none, {{"query", "zzz"}}).content,
              "{\n  \"query\": \"zzz\",\n  \"results\": [],\n  \"shown\": 0,\n  \"total\": 0\n}");
}

TEST(JsonTool, PlaceholderPathsDedupeAndLimit) {
    using V = std::vector<Json>;
    auto tool = tool_of(R"(data:
  list: [{name: root-one, id: 7}]
  fruit: {list: [{name: apple, id: 7}, {name: apricot, id: "7"}, {name: avocado, id: 7}, {name: akee}, {name: amla}]}
  "a.b": {list: [{name: dotted}]}
search: {paths: ['{{ input.section }}.list'], dedupe_by: id}
)");
    // The number 7 and the text "7" are different ids, so apple and apricot both stay and avocado
    // goes. Items without an id count as sharing one, so akee stays and amla goes.
    EXPECT_EQ(found(tool, {{"query", "a"}, {"section", "fruit"}}), (V{"apple", "apricot", "akee"}));
    EXPECT_EQ(found(tool, {{"query", "o"}}), (V{"root-one"}));  // no argument: ".list" is the root's list
    EXPECT_TRUE(found(tool, {{"query", "dotted"}, {"section", "a.b"}}).empty());  // a key with a dot is out of reach
    auto five = tool_of(R"(data: {l: [{name: a1}, {name: a2}, {name: a3}, {name: a4}, {name: a5}]}
search: {paths: [l], limit: 2}
)");
    EXPECT_EQ(found(five, {{"query", "a"}}), (V{"a1", "a2"}));
    // found expects a successful run, so a malformed path template must lead to an empty result
    // and not to an error.
    auto broken_path = tool_of("data: {list: [{name: at root}]}\nsearch: {paths: ['{% if %}'], field: name}\n");
    EXPECT_TRUE(found(broken_path, {{"query", "root"}}).empty());  // the root is no array
}

TEST(JsonTool, ComputedFields) {
    auto tool = tool_of(R"(data: {docs: [{name: Guide, url: "https://ex.test/docs/guide/"}, {name: Other, url: 5}]}
search: {paths: [docs]}
computed:
  slug: "  {{ path_segment(item.url, 0) }} "
  from: "{{ source }}/{{ input.query }}"
  broken: "{{ path_segment(item.url) }}"
)");
    // The capture has to exist before the run, because the warning is logged while the fields are
    // computed.
    corvane::log::ScopedCapture capture;
    auto r = json_tool::run(tool, {{"query", "guide"}});
    ASSERT_TRUE(r.success) << r.content;
    const Json item = Json::parse(r.content)["results"][0];
    // The spaces around the template are trimmed from the rendered text.
    EXPECT_EQ(item["slug"], "guide");
    EXPECT_EQ(item["from"], "docs/guide");
    // A computed field that fails is left out and logged; the item and its other fields are still
    // returned.
    EXPECT_FALSE(item.contains("broken"));
    auto warnings = capture->find("json_tool: computed field failed");
    // One warning shows that fields are computed for matching items only: for "Other", the same
    // `broken` template would have failed again.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "corvane_tools::json_tool");
    EXPECT_EQ(warnings[0].field("field"), "broken");
    EXPECT_TRUE(warnings[0].field("error").has_value());
}

TEST(JsonTool, DataFilesAndCallErrors) {
    corvane::testkit::TempDir dir;
    const std::string file = dir.write("d.json", R"({"l": [{"name": "from file"}]})").string();
    auto both = tool_of("data_file: '" + file + "'\ndata: {l: [{name: inline}]}\nsearch: {paths: [l]}\n");
    // The file wins when both sources are given; the inline item would not match "from".
    EXPECT_EQ(found(both, {{"query", "from"}}), std::vector<Json>{"from file"});
    auto missing = json_tool::parse_config("kind: json_tool\nname: f\ndescription: d\nparameters: {}\ndata_file: nope.json\n");
    ASSERT_FALSE(missing);
    // Only the start of the message is compared, as the rest is the reason reported for the failed
    // read.
    EXPECT_EQ(missing.error().rfind("Cannot read data file 'nope.json': ", 0), 0u) << missing.error();
    dir.write("bad.json", "{oops");
    auto bad = json_tool::parse_config("kind: json_tool\nname: f\ndescription: d\nparameters: {}\ndata_file: '" +
                                       dir.file("bad.json") + "'\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("Invalid JSON in '" + dir.file("bad.json") + "': ", 0), 0u) << bad.error();
    // This is why the head in tool_of carries an empty `parameters`.
    auto no_params = json_tool::parse_config("kind: json_tool\nname: f\ndescription: d\n");
    ASSERT_FALSE(no_params);
    EXPECT_EQ(no_params.error(), "missing field `parameters`");

    // These configs parse; what they lack is reported when the tool is run. An explicit null
    // counts as no data, and a blank query or the number 5 counts as a missing parameter. The
    // message uses the name set by `query_param`.
    struct Case {
        const char* yaml;
        Json args;
        const char* error;
    } cases[] = {
        {"search: {paths: [l]}\n", {{"query", "x"}}, "Error: No data configured (set `data_file` or inline `data`)"},
        {"data: null\nsearch: {paths: [l]}\n", {{"query", "x"}}, "Error: No data configured (set `data_file` or inline `data`)"},
        {"data: {l: []}\n", {{"query", "x"}}, "Error: No `search` section configured"},
        {"data: {l: []}\nsearch: {field: name}\n", {{"query", "x"}}, "Error: No search paths configured"},
        {"data: {l: []}\nsearch: {paths: [l]}\n", {{"query", "   "}}, "Error: Parameter 'query' is required"},
        {"data: {l: []}\nsearch: {paths: [l], query_param: q}\n", {{"q", 5}}, "Error: Parameter 'q' is required"},
    };
    for (const auto& c : cases) {
        auto r = json_tool::run(tool_of(c.yaml), c.args);
        EXPECT_FALSE(r.success) << c.yaml;
        EXPECT_EQ(r.content, c.error) << c.yaml;
    }
    // A definition needs neither data nor search, and `ui` is passed through as written.
    EXPECT_EQ(json_tool::definition(tool_of("ui: {icon: x}\n")).to_json().dump(),
              R"({"description":"d","name":"find","parameters":{},"ui":{"icon":"x"}})");
}
