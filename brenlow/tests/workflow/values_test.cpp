// Conditions, dotted paths and template values against a run context.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brenlow/workflow/jinja.hpp"
#include "brenlow/workflow/values.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::workflow {
namespace {

using corvane::Json;

// Builds a new object on each call, so no case can affect another. The flag is the text "Yes", not
// a JSON boolean, and a count of 3 lets the cases test both sides of a comparison.
Json context() { return Json::parse(R"({"input": {"count": 3, "list": [1, 2], "name": "Ada", "flag": "Yes"}})"); }

TEST(WorkflowConditions, RenderedTextsReadAsBooleans) {
    struct Case {
        const char* when;
        // An empty optional means that evaluation must fail with exactly the text in `error`.
        std::optional<bool> holds;
        const char* error = "";
    };
    const Case cases[] = {
        {" TRUE ", true},
        {"{{ input.flag }}", true},
        {"{{ input.count > 2 }}", true},
        {"{{ input.count > 3 }}", false},
        {"0", false},
        {"off", false},
        {"{% if false %}x{% endif %}", false},
        {"2", std::nullopt, "condition '2' did not evaluate to a boolean: 2"},
        {"null", std::nullopt, "condition 'null' did not evaluate to a boolean: null"},
        {"truth", std::nullopt, "condition 'truth' did not evaluate to a boolean: truth"},
        {" Maybe ", std::nullopt, "condition ' Maybe ' did not evaluate to a boolean: maybe"},
        // A bare comparison renders as its own text.
        {"input.count > 3", std::nullopt, "condition 'input.count > 3' did not evaluate to a boolean: input.count > 3"},
    };
    for (const auto& c : cases) {
        // The template is rendered first and its text then read as a boolean, ignoring case and
        // outer spaces. In the error, the quoted condition keeps its spelling while the value
        // after the colon is trimmed and lowercased: ' Maybe ' is reported as maybe.
        auto got = eval_condition(c.when, context());
        if (c.holds) {
            ASSERT_TRUE(got) << c.when << ": " << got.error();
            EXPECT_EQ(*got, *c.holds) << c.when;
        } else {
            ASSERT_FALSE(got) << c.when;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // A template that does not compile fails before any boolean is read. Only the prefix is
    // compared, so the wording after it may change.
    auto broken = eval_condition("{{ input.count >", context());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("template error: ", 0), 0u) << broken.error();
}

TEST(WorkflowPaths, DottedKeysOnly) {
    // The empty key inside an empty key makes "." resolvable: it splits into two empty names and
    // reaches 1. "input." also ends in an empty name, but input has no such key, so nothing is
    // found.
    const Json ctx = Json::parse(R"({"input": {"list": [1, 2]}, "a": {"b": {"c": 7}}, "": {"": 1}})");
    struct Case {
        const char* path;
        std::optional<Json> found;
    };
    const Case cases[] = {
        {"input.list", Json::parse("[1, 2]")},
        {"input", Json::parse(R"({"list": [1, 2]})")},
        {"a.b.c", Json(7)},
        {"input.list.0", std::nullopt},
        {"input.missing", std::nullopt},
        {"missing", std::nullopt},
        {"input.", std::nullopt},
        {"INPUT.list", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {".", Json(1)},  // two empty keys
    };
    // Comparing whole optionals lets one check cover both found and missing paths. A list is not
    // entered by index, so input.list.0 finds nothing.
    for (const auto& c : cases) EXPECT_EQ(resolve_path(ctx, c.path), c.found) << c.path;
}

TEST(WorkflowRenderValue, StringsRenderAndRetypeAsJson) {
    struct Case {
        const char* tmpl;
        const char* want;
    };
    // Both columns are JSON text. A string is rendered, then replaced by the parsed value if the
    // result is valid JSON: "3" becomes a number, while x 3 stays text. A rendered "Ada" with its
    // quotes parses to the plain string Ada. Object keys are left unrendered.
    const Case cases[] = {
        {R"("{{ input.count }}")", "3"},
        {R"("x {{ input.count }}")", R"("x 3")"},
        {R"("\"{{ input.name }}\"")", R"("Ada")"},
        {R"("{{ input.list | tojson }}")", "[1,2]"},
        {R"(" true ")", "true"},
        {R"("True")", R"("True")"},  // no literal rule here
        {R"("")", R"("")"},
        {R"({"{{ input.name }}": "{{ input.name }}", "n": [1, "{{ input.count }}", null, false]})",
         R"({"n": [1, 3, null, false], "{{ input.name }}": "Ada"})"},
        {"12.5", "12.5"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        auto got = render_value(Json::parse(c.tmpl), context());
        ASSERT_TRUE(got) << c.tmpl << ": " << got.error();
        // Parsed values are compared, so spacing and key order in the expected text do not matter.
        EXPECT_EQ(*got, Json::parse(c.want)) << c.tmpl;
    }
    // One broken element fails the whole array, even though the first one renders; no partial
    // result comes back.
    auto bad = render_value(Json::parse(R"(["ok", "{{ nope(", "{{ later("])"), context());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("template error: ", 0), 0u) << bad.error();
}

TEST(WorkflowTemplates, EnvironmentAdditions) {
    ::setenv("BRENLOW_WF_TEST_SET", "value", 1);
    ::unsetenv("BRENLOW_WF_TEST_UNSET");
    const Json ctx = Json::parse(R"({"input": {"b": 1, "a": 2}})");
    EXPECT_EQ(*render("{{ env_var('BRENLOW_WF_TEST_SET') }}[{{ env_var('BRENLOW_WF_TEST_UNSET') }}]", ctx),
              "value[]");
    EXPECT_EQ(*render("{{ input | tojson }}", ctx), R"({"a":2,"b":1})");
    EXPECT_EQ(*render("plain text", ctx), "plain text");
    EXPECT_EQ(*render("", ctx), "");
    // A wrong argument count surfaces as an error result with the same prefix as a syntax error.
    for (const char* call : {"{{ env_var() }}", "{{ env_var('A', 'B') }}"}) {
        auto r = render(call, ctx);
        ASSERT_FALSE(r) << call;
        EXPECT_EQ(r.error().rfind("template error: ", 0), 0u) << r.error();
    }
    ::unsetenv("BRENLOW_WF_TEST_SET");
}

TEST(WorkflowContext, KeysStayInByteOrder) {
    Json ctx = Json::object();
    // The key is set beforehand so that the loop below also covers replacing an existing entry,
    // not just adding new ones.
    ctx["input"] = 1;
    for (const char* key : {"zeta", "alpha", "input", "beta", "Zed"}) set_context_key(ctx, key, key);
    std::vector<std::string> keys;
    for (auto it = ctx.begin(); it != ctx.end(); ++it) keys.push_back(it.key());
    // Uppercase letters have lower byte values than lowercase ones, so Zed precedes alpha. The
    // repeated input key appears once.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zed", "alpha", "beta", "input", "zeta"}));
    EXPECT_EQ(ctx["input"], "input");
}

}  // namespace
}  // namespace brenlow::workflow
