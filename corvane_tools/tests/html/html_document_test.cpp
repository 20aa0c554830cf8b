// Parsing hostile pages: the nesting estimate and the refusal of deep pages.
#include <gtest/gtest.h>

#include <gumbo.h>


#include "corvane/platform/thread.hpp"
#include "corvane_tools/html/css_selector.hpp"
#include "corvane_tools/html/html_document.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"

using namespace corvane;
using namespace corvane::tools;
using html::HtmlDocument;
using html::tag_nesting_depth;

namespace {

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// How deep gumbo's tree really is.
std::size_t tree_depth(const GumboNode* root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }
    return deepest;
}

}  // namespace

TEST(HtmlNesting, EstimateFollowsWhatTheParserBuilds) {
    struct Case {
        std::string page;
        std::size_t depth;
    } cases[] = {
        {"", 0},
        {"plain text < 3 and > 2", 0},
        {"<div><div><span>x</span></div></div>", 3},
        {"<DIV><Div></div></DIV><div>", 2},
        // Void elements, comments, raw text and processing instructions hold no elements.
        {"<div><br><img src=x><hr/><input></div>", 1},
        {"<!-- <div><div> --><?x <div> ?><![CDATA[<div>]]><div></div>", 1},
        {"<script>if (a<b) document.write('<div><div>')</script><style>p>a{}</style><div>", 1},
        {"<title><b><b></title><textarea><i><i></TEXTAREA ><p>", 1},
        {"<div title='a > <div>' data-x=\"<div>\">x</div>", 1},
        // Elements whose end tags may be left out close their open siblings.
        {repeat("<p>para", 1000), 1},
        {"<ul>" + repeat("<li>item", 1000) + "</ul>", 2},
        {"<dl>" + repeat("<dt>t<dd>d", 500) + "</dl>", 2},
        {"<select>" + repeat("<option>o", 1000) + "</select>", 2},
        {"<table>" + repeat("<tr><td>cell<td>cell", 1000) + "</table>", 1},
        {repeat("<p><font face=x>text", 1000), 2},
        {"<ul><li><ul><li><ul><li>deep</ul></ul></ul>", 6},
        // An end tag closes what it encloses.
        {"<div>" + repeat("<span>", 100) + "</div><div>", 101},
        // Foreign content nests whatever it holds, except its own self-closing elements.
        {"<svg>" + repeat("<td>", 20) + "</svg>", 21},
        {"<svg>" + repeat("<g/>", 20) + "<p>back", 1},
        {"<math><mi><div>out</div>", 2},
        {repeat("<div>", 600), 513},
    };
    for (const auto& c : cases) EXPECT_EQ(tag_nesting_depth(c.page), c.depth) << c.page.substr(0, 80);

    // Where the estimate counts, the parser nests at least as deep.
    for (const std::string& page : {repeat("<div>", 300), repeat("<b><i>", 150), "<svg>" + repeat("<td>", 300)}) {
        auto document = HtmlDocument::parse(page);
        ASSERT_TRUE(document) << document.error();
        EXPECT_GE(tree_depth(document->root()), tag_nesting_depth(page)) << page.substr(0, 40);
    }
}

TEST(HtmlNesting, DeepPagesAreRefusedAndFreeingNeverRecurses) {
    // Deep enough to overflow any stack in a recursive free, and far beyond the bound.
    const std::string hostile = repeat("<div>", 1'000'000) + "<p class=x>deep</p>";
    auto refused = HtmlDocument::parse(hostile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "its elements nest deeper than 512 levels");
    config::OrderedMap<HtmlFieldConfig> fields;
    fields.set("text", {"", "text"});
    auto items = pagedrift::extract_html(hostile, "p.x", fields);
    ASSERT_FALSE(items);
    EXPECT_TRUE(items.error().page_refused);

    // At the bound the page is read, on a thread with a small stack too.
    const std::string deep = repeat("<div>", 510) + "<p class=x>deep</p>";
    std::string text;
    auto small_stack = platform::StackThread::start(
        [&] {
            auto found = pagedrift::extract_html(deep, "p.x", fields);
            if (found) text = found->dump();
        },
        std::size_t{512} << 10);
    ASSERT_TRUE(small_stack) << small_stack.error();
    small_stack->join();
    EXPECT_EQ(text, R"([{"text":"deep"}])");

    // Wide pages are fine however large.
    const std::string wide = repeat("<p class=x>w</p>", 100'000);
    auto many = pagedrift::extract_html(wide, "p.x", fields);
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_EQ(many->size(), 100'000u);
}
