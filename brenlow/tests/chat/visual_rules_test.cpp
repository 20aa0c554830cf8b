/*
 * Checks how a tool's output becomes the blocks shown in the chat, mostly as tables of cases. A
 * row gives the optional display settings, the content, whether the tool succeeded and an optional
 * visual, and the blocks are compared as JSON text, so one string covers their kinds, fields and
 * order. The other tests cover how rendered template text gets a JSON type back, and that a chart
 * described by templates keeps such types.
 */
#include <gtest/gtest.h>

#include "brenlow/chat/visual.hpp"

using namespace corvane;
using corvane::api::Block;
namespace chat = brenlow::chat;

namespace {

std::string shown(const std::vector<Block>& blocks) { return to_json_text(api::blocks_to_json(blocks)); }

}  // namespace

TEST(RenderToolOutputTable, Rules) {
    struct Case {
        const char* name;
        std::optional<Json> ui;
        std::string content;
        bool success;
        std::optional<Json> visual;
        std::string blocks;  // compact JSON of the result
    };
    const Json bar = Json::parse(R"({"type":"chart","spec":{"type":"bar","title":"T","labels":["a"],
                                     "series":[{"name":"s","values":[1]}]}})");
    // The rows also fix which source wins. A visual is preferred on success, but an empty one
    // gives way to the templates, and a failure passes it over. A chart template that does not
    // parse is no error: result_template is tried next. For a failure, error is read from the JSON
    // content if it is there, and otherwise is the plain text itself, so "boom" gives "E: boom".
    const std::vector<Case> cases = {
        {"plain two lines", std::nullopt, "a\nb", true, std::nullopt, R"([{"markdown":"a ↵ b","type":"text"}])"},
        {"blank content", std::nullopt, "  \n ", true, std::nullopt, "[]"},
        {"empty visual falls to the table rule", Json::parse(R"({"table":"{{ extracted.rows | tojson }}"})"),
         R"({"rows":[{"x":1}]})", true, Json::array(),
         R"([{"columns":[],"rows":[{"x":1}],"type":"table"}])"},
        {"visual text block keeps its lines", std::nullopt, "ignored", true,
         Json::parse(R"({"type":"text","markdown":"one\ntwo"})"), R"([{"markdown":"one\ntwo","type":"text"}])"},
        {"visual with only text", std::nullopt, "ignored", true, Json::parse(R"({"text":"hello"})"),
         R"([{"markdown":"hello","type":"text"}])"},
        {"visual of no block type", std::nullopt, "ignored", true, Json::parse(R"({"zzz":1})"),
         R"([{"markdown":"{\"zzz\":1}","type":"text"}])"},
        {"visual chart and unknown", std::nullopt, "ignored", true, Json::array({bar, Json::parse(R"({"type":"gif"})")}),
         shown({Block::deserialize(bar).value(), Block{Block::Text{R"({"type":"gif"})"}}})},
        {"result template", Json::parse(R"({"result_template":"{{ extracted | length }} fields"})"),
         R"({"a":1,"b":2,"c":3})", true, std::nullopt, R"([{"markdown":"3 fields","type":"text"}])"},
        {"broken chart, then result template",
         Json::parse(R"({"chart":"{% if","result_template":"fallback"})"), "{}", true, std::nullopt,
         R"([{"markdown":"fallback","type":"text"}])"},
        {"failure template with error and status", Json::parse(R"({"failure_template":"{{ status }} {{ error }}"})"),
         R"({"error":"denied","status":403})", false, std::nullopt, R"([{"markdown":"403 denied","type":"text"}])"},
        {"failure of plain text", Json::parse(R"({"failure_template":"E: {{ error }}"})"), "boom", false,
         std::nullopt, R"([{"markdown":"E: boom","type":"text"}])"},
        {"failure ignores the visual", std::nullopt, "bad", false, Json::parse(R"({"text":"x"})"),
         R"([{"markdown":"bad","type":"text"}])"},
        {"result blocks of plain words", Json::parse(R"({"result_blocks":"just words"})"), "{}", true, std::nullopt,
         R"([{"markdown":"\"just words\"","type":"text"}])"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for a tool without display settings. Otherwise it points into the
        // case, which outlives the call.
        const Json* ui = c.ui ? &*c.ui : nullptr;
        EXPECT_EQ(shown(chat::render_tool_output(ui, c.content, c.success, c.visual)), c.blocks) << c.name;
    }
}

TEST(RenderToolOutputTable, RenderValueRetypes) {
    jinja::Context context;
    ASSERT_TRUE(context.set_json("extracted", Json::parse(R"({"n":[1,2],"flag":false})")));
    struct Case {
        Json value;
        Json expected;
    };
    // A template renders to text, and that text is then read as a value: "{{ 1 + 1 }}" becomes "2"
    // and then the number 2. The spellings False and None are understood too, a plain word stays a
    // string, and members that are not strings, such as 5 and null, pass unchanged.
    const std::vector<Case> cases = {
        {Json("{{ extracted.n | tojson }}"), Json::parse("[1,2]")},
        {Json("1234"), Json(1234)},
        {Json("true"), Json(true)},
        {Json("False"), Json(false)},
        {Json("None"), Json(nullptr)},
        {Json("word"), Json("word")},
        {Json::parse(R"({"k":["{{ 1 + 1 }}", 5, null]})"), Json::parse(R"({"k":[2,5,null]})")},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::render_value(c.value, context).value(), c.expected) << c.value;
    // One broken template fails the whole value, even though the element before it is fine.
    EXPECT_FALSE(chat::render_value(Json::parse(R"(["ok", "{{ broken"])"), context));
}

TEST(RenderToolOutputTable, ChartTemplatesKeepTypes) {
    // Labels, values and stacked are all given as strings, though a chart needs lists and a
    // boolean. The labels template renders to ["x","y"] for this content.
    Json ui = {{"chart",
                {{"type", "bar"},
                 {"labels", "{{ [extracted.a, extracted.b] | tojson }}"},
                 {"series", Json::array({{{"name", "s"}, {"values", "[1, 2]"}}})},
                 {"options", {{"stacked", "False"}}}}}};
    Json out = corvane::api::blocks_to_json(chat::render_tool_output(&ui, R"({"a":"x","b":"y"})", true, std::nullopt));
    // Stops the test here if the chart was refused, because the checks below index the first
    // block.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["type"], "chart");
    EXPECT_EQ(out[0]["spec"]["labels"], Json::array({"x", "y"}));
    // Must be the boolean false: left as the string "False" it would not compare equal.
    EXPECT_EQ(out[0]["spec"]["options"]["stacked"], false);
}
