/*
 * Checks which display blocks a tool's output turns into, given its UI templates, its text, its
 * success flag and an optional payload. Each case goes through run, which serializes the blocks so
 * that they compare as plain JSON. The table covers the order in which the rules apply, and the
 * second test covers how rendered template text becomes typed chart data.
 */
#include <gtest/gtest.h>

#include "brenlow/visual.hpp"

using brenlow::visual::render_tool_output;
using corvane::Json;

namespace {

// The blocks as JSON, for comparison.
Json run(const std::optional<Json>& ui, const std::string& content, bool success,
         std::optional<Json> visual = std::nullopt) {
    // Absent templates are passed as a null pointer, while an absent payload is an empty optional.
    return corvane::api::blocks_to_json(render_tool_output(ui ? &*ui : nullptr, content, success, std::move(visual)));
}

Json text(const std::string& markdown) { return Json{{"markdown", markdown}, {"type", "text"}}; }

}  // namespace

TEST(RenderToolOutput, Rules) {
    struct Case {
        const char* name;
        std::optional<Json> ui;
        std::string content;
        bool success;
        std::optional<Json> visual;
        Json expected;  // array of serialized blocks
    };
    // Used both as payload and as expected block, so a chart must come through parsing and
    // serializing unchanged.
    const Json chart_block = {{"spec", {{"labels", {"a"}}, {"series", Json::array()}, {"type", "bar"}}},
                              {"type", "chart"}};
    // On success a payload wins over the content, but an empty array counts as no payload and lets
    // the templates decide. A chart template that does not parse is passed over for the result
    // template. On failure the payload is left out; the failure template gets "error" from JSON
    // content, or the whole content when that is not JSON.
    const std::vector<Case> cases = {
        {"plain text, lines flattened", std::nullopt, "a\nb", true, std::nullopt, {text("a \xE2\x86\xB5 b")}},
        {"blank text gives nothing", std::nullopt, "  \n ", true, std::nullopt, Json::array()},
        {"payload text block kept unflattened", std::nullopt, "x", true, Json{{"type", "text"}, {"markdown", "l1\nl2"}},
         {text("l1\nl2")}},
        {"payload with only text", std::nullopt, "x", true, Json{{"text", "hello"}}, {text("hello")}},
        {"payload of an unknown shape", std::nullopt, "x", true, Json{{"zzz", 1}}, {text(R"({"zzz":1})")}},
        {"payload array: chart and unknown", std::nullopt, "x", true,
         Json::array({chart_block, Json{{"type", "nope"}}}), {chart_block, text(R"({"type":"nope"})")}},
        {"empty payload array falls to the table rule", Json{{"table", "{{ [extracted] | tojson }}"}}, R"({"k":1})", true,
         Json::array(), Json::array({Json{{"columns", Json::array()}, {"rows", {{{"k", 1}}}}, {"type", "table"}}})},
        {"result template", Json{{"result_template", "{{ extracted | length }} fields"}}, R"({"a":1,"b":2,"c":3})", true,
         std::nullopt, {text("3 fields")}},
        {"bad chart template, then the result template", Json{{"chart", "{{ oops("}, {"result_template", "fine"}}, "{}",
         true, std::nullopt, {text("fine")}},
        {"failure template sees status and error", Json{{"failure_template", "{{ status }}: {{ error }}"}},
         R"({"error":"boom","status":503})", false, std::nullopt, {text("503: boom")}},
        {"failure template, error falls back to the content", Json{{"failure_template", "failed: {{ error }}"}},
         "not json", false, std::nullopt, {text("failed: not json")}},
        {"failure ignores the payload", std::nullopt, "it broke", false, Json{{"text", "hidden"}}, {text("it broke")}},
        {"result_blocks rendering plain words", Json{{"result_blocks", "just words"}}, "{}", true, std::nullopt,
         {text("\"just words\"")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.ui, c.content, c.success, c.visual), c.expected) << c.name;
}

// Templates render to text, so the chart needs its values read back as JSON: "[1, 2]" must serve
// as a list of numbers and "False" as a boolean.
TEST(RenderToolOutput, ChartTemplatesKeepTypes) {
    Json ui = {{"chart",
                {{"type", "bar"},
                 {"labels", "{{ [extracted.a, extracted.b] | tojson }}"},
                 {"series", Json::array({{{"name", "s"}, {"values", "[1, 2]"}}})},
                 {"options", {{"stacked", "False"}}}}}};
    // The content is parsed and offered to the templates as "extracted", so extracted.a is "x"
    // here.
    Json out = run(ui, R"({"a":"x","b":"y"})", true);
    // A fatal check, because the lines below index the first block.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["type"], "chart");
    // tojson renders the text ["x","y"]; the labels must be the array, not one label holding that
    // text.
    EXPECT_EQ(out[0]["spec"]["labels"], Json::array({"x", "y"}));
    EXPECT_EQ(out[0]["spec"]["options"]["stacked"], false);
}
