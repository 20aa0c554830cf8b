// Listing the variables a template reads from its context.
#include "jinja/jinja_test_support.hpp"

namespace jinja = corvane::jinja;

// Names come back once each and in alphabetical order: the loop over m that later reads k still
// expects k before m. A set hides a name only from reads after it, and one inside an if leaves the
// name listed, because the branch may not run.
TEST(JinjaFreeVariables, Table) {
    struct Case {
        const char* tmpl;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain", {}},
        {"{{ input.path }}/x", {"input"}},
        {"{{ a }}{{ b.c }}{{ a }}", {"a", "b"}},
        {"{% set x = 1 %}{{ x }}", {}},
        {"{{ x }}{% set x = 1 %}", {"x"}},
        {"{% for i in items %}{{ i }}{{ loop.index }}{{ other }}{% endfor %}", {"items", "other"}},
        {"{% for k, v in m | items %}{{ k }}{{ v }}{% endfor %}{{ k }}", {"k", "m"}},
        {"{% if c %}{% set y = 1 %}{% endif %}{{ y }}", {"c", "y"}},
        {"{% macro f(p, q=d) %}{{ p }}{{ q }}{{ caller() }}{{ g }}{% endmacro %}{{ f(1) }}", {"d", "g"}},
        {"{% with w = v %}{{ w }}{% endwith %}{{ w }}", {"v", "w"}},
        {"{{ range(3) | join }}{{ dict(a=z) }}", {"z"}},
        {"{% set s %}{{ inner }}{% endset %}{{ s }}", {"inner"}},
        {"{% filter upper %}{{ t }}{% endfilter %}", {"t"}},
        {"{% call(x) f(y) %}{{ x }}{% endcall %}", {"f", "y"}},
        {"{% set ns = namespace() %}{% set ns.a = val %}", {"val"}},
        {"{{ a if b else c }}{{ [d, {e: f}] }}{{ g[h:i] }}{{ j is divisibleby(k) }}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
    };
    auto env = jinja::default_environment();
    for (const auto& c : cases) {
        auto t = env->compile(c.tmpl);
        // A failed compile must end the test here, because the next line dereferences t.
        ASSERT_TRUE(t) << c.tmpl;
        // Whole vectors are compared, so an extra, repeated or misplaced name fails the row.
        EXPECT_EQ(t->free_variables(), c.expected) << c.tmpl;
    }
    auto t = env->compile("{{ input.file }}");
    ASSERT_TRUE(t);
    // The root name is what counts: input.file is a read of input.
    EXPECT_TRUE(t->reads_variable("input"));
    EXPECT_FALSE(t->reads_variable("extracted"));
}
