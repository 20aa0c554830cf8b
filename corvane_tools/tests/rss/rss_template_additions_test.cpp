// The addition of the RSS search tool's URL environment.
#include "corvane_tools/rss/rss_template_additions.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::env_with;
namespace jinja = corvane::jinja;
namespace rss_search = corvane::tools::rss_search;

TEST(JinjaRssAdditions, UrlencodeTakesOnlyItsInput) {
    auto env = env_with([](jinja::EnvironmentBuilder& b) { rss_search::add_rss_additions(b); });
    check_rows(env, {
        {"https://x/search?q={{ input.query | urlencode }}", R"({"input":{"query":"a b/д"}})", "https://x/search?q=a%20b%2F%D0%B4"},
        {"{{ 'x' | urlencode([]) }}", "", "ERR too many arguments"},
        {"{{ 'x' | upper }}", "", "X"},
    });
}
