// CSS selectors over parsed HTML and the items of an html source.
#include <gtest/gtest.h>

#include <gumbo.h>

#include "corvane_tools/html/css_selector.hpp"
#include "corvane_tools/html/html_document.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

const char* kPage = R"(<!doctype html><html><body>
<div id="main" class="box wide" data-x="a-b c">
  <p class="t">one</p>
  <p lang="en-US">two</p>
  <span>three</span>
  <p title="x">four</p>
  <em></em>
</div>
<ul><li>a</li><li class="sel">b</li><li>c</li><li>d</li><li>e</li></ul>
<section><!-- only a comment --></section>
</body></html>)";

// The ids of what a selector picks: the text of each element, joined by "|".
std::string picked(const std::string& selector) {
    auto parsed = html::Selector::parse(selector);
    if (!parsed) return "ERROR " + parsed.error();
    auto document = html::HtmlDocument::parse(kPage);
    if (!document) return "REFUSED " + document.error();
    std::string out;
    for (const auto* node : html::select_all(document->root(), *parsed)) {
        if (!out.empty()) out += "|";
        std::string text = html::element_text(node);
        std::string trimmed;
        for (char c : text)
            if (c != '\n' && c != ' ') trimmed += c;
        out += trimmed.empty() ? std::string("<") + gumbo_normalized_tagname(node->v.element.tag) + ">" : trimmed;
    }
    return out;
}

}  // namespace

TEST(CssSelectors, Conformance) {
    struct Case {
        std::string selector;
        std::string picked;
    } cases[] = {
        {"p", "one|two|four"},
        {"P", "one|two|four"},
        {"#main > span", "three"},
        {".t", "one"},
        {"div.box.wide > p.t", "one"},
        {"[title]", "four"},
        {"[lang|=en]", "two"},
        {"[data-x~=c]", "onetwothreefour"},
        {"[data-x^='a-']", "onetwothreefour"},
        {"[data-x$=\"c\"]", "onetwothreefour"},
        {"[data-x*=b]", "onetwothreefour"},
        {"[data-x=c]", ""},
        {"[data-x^='']", ""},
        {"p + span", "three"},
        {"p ~ em", "<em>"},
        {"span + p", "four"},
        {"body li", "a|b|c|d|e"},
        {"li:first-child, li:last-child", "a|e"},
        {"li:nth-child(2n+1)", "a|c|e"},
        {"li:nth-child(odd)", "a|c|e"},
        {"li:nth-child(even)", "b|d"},
        {"li:nth-child(-n+2)", "a|b"},
        {"li:nth-child(3)", "c"},
        {"li:nth-last-child(2)", "d"},
        {"p:nth-of-type(2)", "two"},
        {"p:last-of-type", "four"},
        {"span:only-of-type", "three"},
        {"p:nth-last-of-type(1)", "four"},
        {"span:only-child", ""},
        {"li:not(.sel):not(:first-child)", "c|d|e"},
        {"em:empty, section:empty", "<em>|<section>"},
        {":root > body > ul > li.sel", "b"},
        {"*:first-child > li", ""},
        {"*:nth-child(2) > li:last-child", "e"},
        {"div > *:first-child", "one"},
    };
    for (const auto& c : cases) EXPECT_EQ(picked(c.selector), c.picked) << c.selector;

    for (const std::string bad : {"", "p >", "p!", "[a", "[a=]", "li:nth-child(x)", "p:hover", "a,,b", ".", "#"}) {
        auto parsed = html::Selector::parse(bad);
        EXPECT_FALSE(parsed) << bad;
        if (!parsed) {
            EXPECT_NE(parsed.error().find("position"), std::string::npos) << bad << ": " << parsed.error();
        }
    }
}

TEST(HtmlExtract, ItemsAndFields) {
    config::OrderedMap<HtmlFieldConfig> fields;
    fields.set("title", {"h2", "text"});
    fields.set("link", {"a", "href"});
    fields.set("missing", {"a", "data-none"});
    fields.set("blank", {".blank", ""});
    fields.set("self", {"", "data-id"});
    fields.set("bad", {"a[", "text"});
    const std::string page =
        "<div class=card data-id=1><h2> First <b>one</b>\n</h2><a href='/1'>x</a><i class=blank>  </i></div>"
        "<div class=card data-id=2><h2>Second</h2></div>";
    auto items = pagedrift::extract_html(page, "div.card", fields);
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(to_json_text(*items),
              R"([{"title":"First one","link":"/1","missing":null,"blank":"","self":"1","bad":null},)"
              R"({"title":"Second","link":null,"missing":null,"blank":null,"self":"2","bad":null}])");
    // The item element itself is no candidate of a field's selector.
    config::OrderedMap<HtmlFieldConfig> inner;
    inner.set("d", {"div", "text"});
    EXPECT_EQ(to_json_text(*pagedrift::extract_html("<div>a<div>b</div></div>", "body > div", inner)),
              R"([{"d":"b"}])");

    EXPECT_EQ(to_json_text(*pagedrift::extract_html(page, "table", fields)), "[]");
    EXPECT_EQ(to_json_text(*pagedrift::extract_html(page, "div.card", {})), "[{},{}]");
    auto bad = pagedrift::extract_html(page, "div[", fields);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().page_refused);
    EXPECT_TRUE(bad.error().message.starts_with("invalid HTML selector 'div[': ")) << bad.error().message;
}
