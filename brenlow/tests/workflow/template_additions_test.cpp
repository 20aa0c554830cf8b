// The additions of the workflow and visual template environments.
#include <cstdlib>

#include "brenlow/workflow/template_additions.hpp"
#include "corvane/log/log.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::env_with;
namespace jinja = corvane::jinja;
namespace workflow = brenlow::workflow;
namespace clog = corvane::log;

TEST(JinjaWorkflowAdditions, EnvVarAndTojson) {
    // The capture opens before anything renders, so the count at the end of the test covers every
    // row, the failing ones included.
    clog::ScopedCapture capture;
    ::setenv("CORVANE_JINJA_TEST_WF", "wf", 1);
    ::unsetenv("CORVANE_JINJA_TEST_UNSET");
    auto env = env_with([](jinja::EnvironmentBuilder& b) { workflow::add_workflow_additions(b); });
    // Each row holds a template, its context as JSON and the expected text, where a leading ERR
    // marks an expected failure. The object written as b, a comes out as a, b, and surplus
    // arguments to tojson change nothing.
    check_rows(env, {
        {"{{ env_var('CORVANE_JINJA_TEST_WF') }}[{{ env_var('CORVANE_JINJA_TEST_UNSET') }}]", "", "wf[]"},
        {"{{ env_var() }}", "", "ERR missing argument"},
        {"{{ env_var('A', 'B') }}", "", "ERR too many arguments"},
        {"{{ input | tojson }}", R"({"input":{"b":1,"a":"x"}})", R"({"a":"x","b":1})"},
        {"{{ 'q\"' | tojson }} {{ 'q' | tojson(1, 2, k=3) }}", "", R"("q\"" "q")"},
        {"[{{ range | tojson }}] after", "", "[] after"},
    });
    // Neither the unset variable, which renders as empty text, nor the failing calls may leave a
    // log record.
    EXPECT_EQ(capture->records().size(), 0u);
    ::unsetenv("CORVANE_JINJA_TEST_WF");
}

TEST(JinjaVisualAdditions, TojsonOnly) {
    auto env = env_with([](jinja::EnvironmentBuilder& b) { workflow::add_visual_additions(b); });
    // Only the visual additions are registered here, so env_var must fail as an unknown function,
    // whatever HOME holds.
    check_rows(env, {
        {"{{ {'a': 1, 'b': 'x'} | tojson }}", "", R"({"a":1,"b":"x"})"},
        {"{{ extracted.labels | tojson }}", R"({"extracted":{"labels":["a","b"]}})", R"(["a","b"])"},
        {"{{ env_var('HOME') }}", "", "ERR unknown function"},
    });
}
