// The addition of the JSON tool's template environment.
#include "corvane_tools/json_tool/template_additions.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::env_with;
namespace jinja = corvane::jinja;
namespace json_tool = corvane::tools::json_tool;

TEST(JinjaJsonToolAdditions, PathSegment) {
    // The index counts from the end and the trailing slash adds no empty segment: page is 0, guide
    // 1, docs 2. Past the first segment the result is empty, not an error.
    EXPECT_EQ(json_tool::path_segment("docs/guide/page/", 0), "page");
    EXPECT_EQ(json_tool::path_segment("docs/guide/page/", 1), "guide");
    EXPECT_EQ(json_tool::path_segment("docs/guide/page/", 2), "docs");
    EXPECT_EQ(json_tool::path_segment("docs/guide/page/", 3), "");
    EXPECT_EQ(json_tool::path_segment("c:/files/a", 1), "files");
    // "c:" does not count as a segment, so index 2 is already out of range.
    EXPECT_EQ(json_tool::path_segment("c:/files/a", 2), "");
    // The doubled slash gives no empty segment: b is 0, a is 1, site.org is 2.
    EXPECT_EQ(json_tool::path_segment("https://site.org//a/b", 2), "site.org");
    EXPECT_EQ(json_tool::path_segment("", 0), "");
    auto env = env_with([](jinja::EnvironmentBuilder& b) { json_tool::add_json_tool_additions(b); });
    // Called from a template, wrong arguments are errors instead of empty text; an index given as
    // the text '0' is refused, not converted.
    check_rows(env, {
        {"{{ path_segment(item.url, 0) }}", R"({"item":{"url":"https://x.org/docs/intro/"}})", "intro"},
        {"{{ path_segment('a/b') }}", "", "ERR missing argument"},
        {"{{ path_segment('a/b', 0, 1) }}", "", "ERR too many arguments"},
        {"{{ path_segment(5, 0) }}", "", "ERR bad argument"},
        {"{{ path_segment('a', -1) }}", "", "ERR bad argument"},
        {"{{ path_segment('a', '0') }}", "", "ERR bad argument"},
    });
}
