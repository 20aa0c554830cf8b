// Templates at the nesting limit render on a thread with a small stack:
// parsing and rendering are depth-checked, so the limit, not the stack,
// decides.
#include <pthread.h>

#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::render;
using corvane::jinja::testing::repeat;

namespace {

struct Job {
    std::vector<std::string> templates;
    std::vector<std::string> results;
};

void* run_job(void* p) {
    auto* job = static_cast<Job*>(p);
    for (const auto& t : job->templates) job->results.push_back(render(t).substr(0, 24));
    return nullptr;
}

}  // namespace

TEST(JinjaStack, DeepTemplatesOnASmallStack) {
    Job job;
    job.templates = {
        "{{ " + repeat("(", 499) + "1" + repeat(")", 499) + " }}",
        "{{ " + repeat("[", 498) + repeat("]", 498) + " | length }}",
        "{{ " + repeat("not ", 498) + "x }}",
        "{{ " + repeat("-", 498) + "1 }}",
        "{{ (1" + repeat(" ~ 1", 497) + ") | length }}",
        repeat("{% if true %}", 498) + "x" + repeat("{% endif %}", 498),
        repeat("{% for i in [1] %}", 300) + "x" + repeat("{% endfor %}", 300),
        "{% macro r(n) %}{{ r(n + 1) }}{% endmacro %}{{ r(0) }}",
        "{% macro r(n) %}{% if n > 0 %}{{ r(n - 1) }}{% else %}done{% endif %}{% endmacro %}{{ r(100) }}",
        "{{ " + repeat("(", 5000) + "1" + repeat(")", 5000) + " }}",
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);  // 1 MB
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_job, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Each either renders or stops at a nesting limit; none crashes.
    const std::vector<std::string> expected = {
        "1", "1", "true", "1", "498", "x", "x", "", "done", "",
    };
    ASSERT_EQ(job.results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (job.results[i] == expected[i]) continue;
        EXPECT_EQ(job.results[i].substr(0, 20), "ERR recursion limit:") << job.templates[i].substr(0, 40);
    }
}
