// Examples the workflows and the tool `ui` templates rely on, rendered in
// their environments: values, conditions, charts and whole-value templates.
#include "brenlow/workflow/template_additions.hpp"
#include "corvane/jinja/retype.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::Json;
using corvane::jinja::testing::json_template;
using corvane::jinja::testing::render_with;
namespace jinja = corvane::jinja;
namespace workflow = brenlow::workflow;

namespace {

std::shared_ptr<const jinja::Environment> workflow_env() {
    jinja::EnvironmentBuilder b;
    workflow::add_workflow_additions(b);
    return b.build();
}

std::shared_ptr<const jinja::Environment> visual_env() {
    jinja::EnvironmentBuilder b;
    workflow::add_visual_additions(b);
    return b.build();
}

}  // namespace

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
