// Examples the subsystems rely on: rendering plus reading the rendered
// text back (JSON templates, conditions, counts).
#include "corvane/jinja/addons/fetch.hpp"
#include "corvane/jinja/addons/workflow.hpp"
#include "corvane/jinja/retype.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::Json;
using corvane::jinja::testing::render_with;
namespace jinja = corvane::jinja;
namespace addons = corvane::jinja::addons;

namespace {

std::shared_ptr<const jinja::Environment> workflow_env() {
    jinja::EnvironmentBuilder b;
    addons::add_workflow_additions(b);
    return b.build();
}

std::shared_ptr<const jinja::Environment> visual_env() {
    jinja::EnvironmentBuilder b;
    addons::add_visual_additions(b);
    return b.build();
}

jinja::Context ctx(const char* json) { return *jinja::Context::from_json(Json::parse(json)); }

std::string json_template(const std::shared_ptr<const jinja::Environment>& env, const char* tmpl, const char* context,
                          jinja::RetypeRule rule) {
    auto r = jinja::render_json_template(*env, Json::parse(tmpl), ctx(context), rule, "<string>");
    if (!r) return "ERR " + r.error().to_string();
    return r->dump();
}

}  // namespace

TEST(JinjaPinned, RetypeRules) {
    using R = jinja::RetypeRule;
    struct Case {
        const char* text;
        R rule;
        const char* json;
    } cases[] = {
        {"True", R::LiteralsThenJson, "true"},      {"true", R::LiteralsThenJson, "true"},
        {"False", R::LiteralsThenJson, "false"},    {"None", R::LiteralsThenJson, "null"},
        {"null", R::LiteralsThenJson, "null"},      {"yes", R::LiteralsThenJson, "\"yes\""},
        {"007", R::LiteralsThenJson, "\"007\""},    {"3", R::LiteralsThenJson, "3"},
        {" [1, 2] \n", R::LiteralsThenJson, "[1,2]"}, {"\"quoted\"", R::LiteralsThenJson, "\"quoted\""},
        {"{\"a\":1} x", R::LiteralsThenJson, "\"{\\\"a\\\":1} x\""}, {" True", R::LiteralsThenJson, "\" True\""},
        {"True", R::JsonOnly, "\"True\""},          {"None", R::JsonOnly, "\"None\""},
        {"true", R::JsonOnly, "true"},              {"", R::JsonOnly, "\"\""},
        {"x 3", R::JsonOnly, "\"x 3\""},            {"3", R::JsonOnly, "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(jinja::retype_text(c.text, c.rule).dump(), c.json) << c.text;

    std::string deep(129, '[');
    deep += std::string(129, ']');
    EXPECT_TRUE(jinja::retype_text(deep, R::LiteralsThenJson).is_string());
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(jinja::retype_text(ok, R::LiteralsThenJson).is_array());
}

TEST(JinjaPinned, WorkflowValuesAndConditions) {
    auto env = workflow_env();
    const char* context = R"({"input":{"count":3,"flag":true,"b":1,"a":2}})";
    EXPECT_EQ(json_template(env, R"({"t":"x {{ input.count }}","n":"{{ input.count }}","f":"{{ input.flag }}","k":5,"z":null})",
                            context, jinja::RetypeRule::JsonOnly),
              R"({"f":true,"k":5,"n":3,"t":"x 3","z":null})");
    EXPECT_EQ(render_with(env, "{{ input | tojson }}", context), R"({"a":2,"b":1,"count":3,"flag":true})");
    EXPECT_EQ(render_with(env, "no delimiters at all", context), "no delimiters at all");
    EXPECT_EQ(render_with(env, "", context), "");

    struct Cond {
        const char* when;
        const char* expected;  // "true", "false" or the error text
    } conds[] = {
        {"{{ input.count > 3 }}", "false"},
        {"{{ input.count >= 3 }}", "true"},
        {"input.count > 3", "condition 'input.count > 3' did not evaluate to a boolean: input.count > 3"},
        {" TRUE ", "true"},
        {"Yes", "true"},
        {"0", "false"},
        {"off", "false"},
        {"{{ '' }}", "false"},
        {"2", "condition '2' did not evaluate to a boolean: 2"},
        {"null", "condition 'null' did not evaluate to a boolean: null"},
        {"truth", "condition 'truth' did not evaluate to a boolean: truth"},
        {"  Maybe  ", "condition '  Maybe  ' did not evaluate to a boolean: maybe"},
        {"{{ none }}", "condition '{{ none }}' did not evaluate to a boolean: none"},
    };
    for (const auto& c : conds) {
        const std::string rendered = render_with(env, c.when, context);
        auto r = jinja::read_condition_text(c.when, rendered);
        const std::string got = r ? (*r ? "true" : "false") : r.error();
        EXPECT_EQ(got, c.expected) << c.when;
    }
    // A syntax error is reported as a template error, not as a boolean problem.
    auto bad = env->compile("{{ input.count > }}");
    ASSERT_FALSE(bad);
    EXPECT_EQ("template error: " + bad.error().to_string(),
              "template error: syntax error: expected an expression, got end of print statement (line 1)");
}

TEST(JinjaPinned, FetchTemplates) {
    auto env = addons::build_fetch_environment({});
    const char* input = R"({"input":{"q":"x","n":3,"list":["a","b","c"],"i":2}})";
    // JSON request body
    EXPECT_EQ(json_template(env, R"({"q":"{{ input.q }}","n":"{{ input.n }}"})", input, jinja::RetypeRule::LiteralsThenJson),
              R"({"n":3,"q":"x"})");
    EXPECT_EQ(json_template(env, R"({"a":"{{ input.n + 1 }}","b":"True","c":"0{{ input.n }}","d":"{{ input.list | tojson }}","e":"None"})",
                            input, jinja::RetypeRule::LiteralsThenJson),
              R"({"a":4,"b":true,"c":"03","d":["a","b","c"],"e":null})");
    // One bad element fails the whole value.
    EXPECT_EQ(json_template(env, R"({"ok":"{{ input.q }}","bad":["{{ input.q }}","{{ oops"]})", input,
                            jinja::RetypeRule::LiteralsThenJson)
                  .substr(0, 17),
              "ERR syntax error:");
    // Extraction pointer
    const std::string pointer = render_with(env, "/list/{{ input.i }}", input);
    EXPECT_EQ(pointer, "/list/2");
    EXPECT_EQ(Json::parse(input)["input"].at(Json::json_pointer(pointer)), "c");
    EXPECT_EQ(render_with(env, "{{ input.section }}.list", input), ".list");
    // Signing text: method as configured, empty body
    EXPECT_EQ(render_with(env, "{{ method }}{{ url }}{{ body }}", R"({"method":"get","url":"https://a/b?c=1","body":""})"),
              "gethttps://a/b?c=1");
    // A member's bare name is not a variable when only `input` is given.
    EXPECT_EQ(render_with(env, "[{{ q }}]", input), "[]");
    EXPECT_EQ(render_with(env, "{{ q.x }}", input), "ERR undefined error: 'q' is undefined (line 1)");
}

TEST(JinjaPinned, ItemConditionsAndCounts) {
    auto env = addons::build_fetch_environment({});
    struct Case {
        const char* text;
        bool holds;
    } texts[] = {{"", false},     {"0", false},   {" 0 ", false}, {"false", false}, {"False", false},
                 {"FALSE", true}, {"0.0", true},  {"no", true},   {"1", true},      {"true", true}};
    for (const auto& c : texts) EXPECT_EQ(jinja::item_condition_text_holds(c.text), c.holds) << c.text;

    const Json items = Json::parse(R"([{"price":5},{"price":50},{"price":500}])");
    auto keep = [&](const char* cond) {
        std::string kept;
        auto t = env->compile(cond, "<string>");
        for (const auto& item : items) {
            if (!t) break;
            jinja::Context c;
            (void)c.set_json("item", item);
            (void)c.set_json("input", Json::object());
            auto r = t->render(c);
            if (r && jinja::item_condition_text_holds(*r)) kept += std::to_string(item["price"].get<int>()) + ";";
        }
        return kept;
    };
    EXPECT_EQ(keep("{{ item.price > 10 }}"), "50;500;");
    EXPECT_EQ(keep("{{ item.missing.deeper }}"), "");
    EXPECT_EQ(keep("{{ 'x' if item.price < 100 else 0 }}"), "5;50;");

    struct Count {
        const char* text;
        std::uint64_t n;
    } counts[] = {{"3", 3}, {" +7 ", 7}, {"", 0}, {"-1", 0}, {"2.5", 0}, {"12a", 0},
                  {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0}};
    for (const auto& c : counts) EXPECT_EQ(jinja::read_count_text(c.text), c.n) << c.text;
}

TEST(JinjaPinned, VisualAndWholeValueTemplates) {
    auto venv = visual_env();
    EXPECT_EQ(json_template(venv, R"({"type":"bar","labels":"{{ extracted.names | tojson }}","title":"{{ extracted.t }}"})",
                            R"({"extracted":{"names":["a","b"],"t":"Sales"}})", jinja::RetypeRule::LiteralsThenJson),
              R"({"labels":["a","b"],"title":"Sales","type":"bar"})");

    // An archive or PDF `output` that is a text: its compact JSON (quoted,
    // with \n escaped) is rendered as one template and kept as rendered.
    auto denv = jinja::default_environment();
    const std::string whole = corvane::to_json_text(Json("Title: {{ title }}\n{{ body }}"));
    EXPECT_EQ(render_with(denv, whole, R"({"title":"T","body":"B"})"), "\"Title: T\\nB\"");
    // Single quotes work inside such a value, where double quotes arrive escaped.
    const std::string quoted = corvane::to_json_text(Json::parse(R"({"x":"{{ input.a | default('none') }}"})"));
    EXPECT_EQ(render_with(denv, quoted, R"({"input":{}})"), R"({"x":"none"})");

    // A summary template that does not compile falls back to the caller's text.
    auto summary = [&](const char* tmpl, int count) {
        auto t = denv->compile(tmpl);
        if (!t) return std::to_string(count) + " rows";
        jinja::Context c;
        c.set("count", jinja::Value(count));
        auto r = t->render(c);
        return r ? *r : std::to_string(count) + " rows";
    };
    EXPECT_EQ(summary("{{ count", 3), "3 rows");
    EXPECT_EQ(summary("{{ count }} matches", 3), "3 matches");
}
