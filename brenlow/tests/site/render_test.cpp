/*
 * Compares rendered HTML with exact expected strings, starting with text helpers (escaping,
 * placeholder filling, base URLs), moving on to fragments (head metadata, navigation, cards,
 * document sidebar and pager), and ending with whole pages. The page tests rely on the same
 * fragments, so a changed attribute order or line break in one renderer can break several tests.
 * Every test builds its own configuration and templates in memory, so the tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "brenlow/site/render.hpp"

using namespace brenlow::site;
using brenlow::site::Card;
using brenlow::site::DemoItem;
using brenlow::site::ExtraPage;
using brenlow::site::NavItem;
using brenlow::site::SiteConfig;

namespace {

// Inserts the pairs in list order, so a test or table row can write its request headers inline. A
// list without Host is a valid case: the "no host" row depends on it.
brenlow::server::Headers headers(std::vector<std::pair<std::string, std::string>> list) {
    brenlow::server::Headers h;
    for (auto& [k, v] : list) h.insert(k, v);
    return h;
}

// Four documents and one decoy, in the order the pager follows. Intro has no section and so stands
// outside the groups, A holds two pages and B one. The last entry also names section B, but its
// href lacks the "doc-" prefix, so it must show up in neither the sidebar nor the pager.
SiteConfig docs_config() {
    SiteConfig c;
    c.extra_pages = {
        {"Intro", "doc-intro.html", "x.md", ""},     {"One", "doc-one.html", "x.md", "A"},
        {"Two", "doc-two.html", "x.md", "A"},        {"Three", "doc-three.html", "x.md", "B"},
        {"Not a document", "other.html", "x.md", "B"},
    };
    return c;
}

}  // namespace

TEST(SiteRender, EscapingKeepsTheApostropheAndEscapesEntitiesAgain) {
    // The input counts as raw text: an "&amp;" already in it becomes "&amp;amp;", so escaping a
    // value twice changes it. The apostrophe passes through, which means the result fits
    // double-quoted attributes and not single-quoted ones.
    EXPECT_EQ(html_escape(R"(a & b < c > d "e" 'f' &amp;)"), "a &amp; b &lt; c &gt; d &quot;e&quot; 'f' &amp;amp;");
}

TEST(SiteRender, FillTemplateWorksOnTheTextAsTheEarlierPairsLeftIt) {
    const std::string tpl = "<title>{title}</title>{content}<footer>{footer}</footer>{unknown}";
    // Pairs are applied one after another to the whole text, so their order matters. {title} is
    // done before the content arrives, and the {title} inside the body stays; {footer} comes after
    // it and is filled in both places. A placeholder without a pair is left standing.
    EXPECT_EQ(fill_template(tpl, {{"title", "T"}, {"content", "body {footer} and {title}"}, {"footer", "F"}}),
              "<title>T</title>body F and {title}<footer>F</footer>{unknown}");
    // Every occurrence is replaced, but a finished pair is not tried again: "{a}{a}{b}" becomes
    // "11{b}", then "11{a}".
    EXPECT_EQ(fill_template("{a}{a}{b}", {{"a", "1"}, {"b", "{a}"}}), "11{a}");
}

TEST(SiteRender, BaseUrlTable) {
    struct Case {
        const char* name;
        std::string canonical_base;
        std::vector<std::pair<std::string, std::string>> headers;
        bool tls;
        // No value means that no base could be worked out. An empty string is a different result:
        // a base that yields root-relative URLs.
        std::optional<std::string> base;
    };
    // A configured base wins over Host and loses all its trailing slashes. "///" shrinks to an
    // empty string yet still counts as configured, so that row expects "" and not a missing value,
    // even without a Host. A Host with a byte outside ASCII is rejected as a whole instead of
    // being trimmed or encoded.
    const std::vector<Case> cases = {
        {"trailing slashes", "https://site.example///", {{"Host", "ignored"}}, false, "https://site.example"},
        {"only slashes", "///", {}, false, ""},
        {"host", "", {{"Host", "h.example:8080"}}, false, "http://h.example:8080"},
        {"over tls", "", {{"Host", "h.example"}}, true, "https://h.example"},
        // The scheme is the router's word on TLS, never the request's own header.
        {"proto header not read", "", {{"Host", "h.example"}, {"X-Forwarded-Proto", "https"}}, false, "http://h.example"},
        {"proto list not read", "", {{"Host", "h"}, {"X-Forwarded-Proto", "HTTPS, http"}}, true, "https://h"},
        {"no host", "", {{"X-Forwarded-Proto", "https"}}, true, std::nullopt},
        {"byte above tilde", "", {{"Host", "h\xC3\xA9.example"}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SiteConfig config;
        config.canonical_base = c.canonical_base;
        // EXPECT lets the loop go on after a mismatch, so the row name is what tells which cases
        // failed.
        EXPECT_EQ(base_url(config, headers(c.headers), c.tls), c.base) << c.name;
    }
    SiteConfig config;
    config.canonical_base = "https://s.example///";
    EXPECT_EQ(canonical_url(config, {}, false, ""), "https://s.example/");
    EXPECT_EQ(canonical_url(config, {}, false, "doc-a.html"), "https://s.example/doc-a.html");
    // "/" is cut to an empty base, and the joining slash then makes the URL root-relative.
    config.canonical_base = "/";
    EXPECT_EQ(canonical_url(config, {}, false, ""), "/");
    EXPECT_EQ(canonical_url(config, {}, false, "doc-a.html"), "/doc-a.html");
}

TEST(SiteRender, HeadMeta) {
    // Description, URL and title are each escaped, and the description and the URL both appear
    // twice, so a change to either has to reach both places.
    EXPECT_EQ(head_meta("d&", std::string("https://s/\"x"), "T<"),
              "<meta name=\"description\" content=\"d&amp;\"><meta property=\"og:title\" content=\"T&lt;\">"
              "<meta property=\"og:description\" content=\"d&amp;\"><meta property=\"og:type\" content=\"website\">"
              "<meta property=\"og:url\" content=\"https://s/&quot;x\"><link rel=\"canonical\" "
              "href=\"https://s/&quot;x\"><meta name=\"twitter:card\" content=\"summary\"><link rel=\"icon\" "
              "type=\"image/svg+xml\" href=\"/site/favicon.svg\">");
    // Without a URL both og:url and the canonical link disappear, while the remaining tags keep
    // their order.
    EXPECT_EQ(head_meta("d", std::nullopt, "T"),
              "<meta name=\"description\" content=\"d\"><meta property=\"og:title\" content=\"T\">"
              "<meta property=\"og:description\" content=\"d\"><meta property=\"og:type\" content=\"website\">"
              "<meta name=\"twitter:card\" content=\"summary\"><link rel=\"icon\" type=\"image/svg+xml\" "
              "href=\"/site/favicon.svg\">");
}

TEST(SiteRender, NavigationMarksTheCurrentPageAndItsAnchors) {
    // An item is current when its href up to the "#" equals the page name. "doc-a.html#x"
    // therefore matches, while "doc-a.htmlx", which merely begins the same way, does not.
    const std::vector<NavItem> items = {{"A", "doc-a.html"}, {"Anchor", "doc-a.html#x"}, {"Longer", "doc-a.htmlx"},
                                        {"Q\"", "b.html"}};
    // The newline and four spaces go between links and not after the last one, which is also why
    // an empty list gives an empty string.
    EXPECT_EQ(nav_links(items, "doc-a.html"),
              "<a href=\"doc-a.html\" class=\"active\" aria-current=\"page\">A</a>\n    "
              "<a href=\"doc-a.html#x\" class=\"active\" aria-current=\"page\">Anchor</a>\n    "
              "<a href=\"doc-a.htmlx\">Longer</a>\n    <a href=\"b.html\">Q&quot;</a>");
    EXPECT_EQ(nav_links({{"Top", "index.html#demos"}}, "index.html"),
              "<a href=\"index.html#demos\" class=\"active\" aria-current=\"page\">Top</a>");
    EXPECT_EQ(nav_links({}, "index.html"), "");
}

TEST(SiteRender, CardsAndDemoCards) {
    // An empty tag or text drops its whole element, so no empty div or p remains in the card.
    EXPECT_EQ(card_html({"", "Guide", "guide.html", "", std::nullopt}),
              "<a class=\"card\" href=\"guide.html\"><h3>Guide</h3></a>");
    EXPECT_EQ(card_html({"New", "A&B", "a.html", "Text <b>", std::nullopt}),
              "<a class=\"card\" href=\"a.html\"><div class=\"tag\">New</div><h3>A&amp;B</h3><p>Text &lt;b&gt;</p></a>");
    // Demo cards open in a new tab; rel="noopener" keeps the opened page from getting a handle on
    // this one. The icon, when there is one, sits inside the heading before the title.
    EXPECT_EQ(demo_card_html({"", "Shop", "https://shop.example", ""}),
              "<a class=\"card demo-card\" href=\"https://shop.example\" target=\"_blank\" rel=\"noopener\"><h3>Shop</h3></a>");
    EXPECT_EQ(demo_card_html({"🛒", "Shop", "s", "Buy"}),
              "<a class=\"card demo-card\" href=\"s\" target=\"_blank\" rel=\"noopener\"><h3><span class=\"icon\">🛒</span>"
              "Shop</h3><p>Buy</p></a>");
}

TEST(SiteRender, DocumentNavigationGroupsSections) {
    const SiteConfig c = docs_config();
    // Intro, having no section, is a bare link ahead of the groups. One and Two share the single
    // group A, which is open because it holds the current page; B stays closed.
    EXPECT_EQ(doc_nav(c, "doc-two.html"),
              "<a href=\"doc-intro.html\" class=\"doc-link\">Intro</a>\n"
              "<details class=\"doc-group\" open>\n<summary class=\"doc-section\">A</summary>\n"
              "<div class=\"doc-group-body\">\n"
              "<a href=\"doc-one.html\" class=\"doc-link\">One</a>\n"
              "<a href=\"doc-two.html\" class=\"doc-link active\" aria-current=\"page\">Two</a>\n"
              "</div>\n</details>\n"
              "<details class=\"doc-group\">\n<summary class=\"doc-section\">B</summary>\n"
              "<div class=\"doc-group-body\">\n"
              "<a href=\"doc-three.html\" class=\"doc-link\">Three</a>\n"
              "</div>\n</details>\n");
    // A "doc-" page that no document names: every group closed, no active link.
    const std::string unnamed = doc_nav(c, "doc-card.html");
    EXPECT_EQ(unnamed.find(" open"), std::string::npos);
    EXPECT_EQ(unnamed.find("active"), std::string::npos);
    EXPECT_EQ(doc_nav(SiteConfig{}, "doc-a.html"), "");
}

TEST(SiteRender, PagerAtBothEnds) {
    const SiteConfig c = docs_config();
    // Neighbours follow the configured order and cross section borders: the page before One is
    // Intro, which has no section.
    EXPECT_EQ(doc_pager(c, "doc-one.html"),
              "<nav class=\"doc-pager\"><a class=\"prev\" href=\"doc-intro.html\">← Intro</a>"
              "<a class=\"next\" href=\"doc-two.html\">Two →</a></nav>");
    // The first page gets an empty span in place of the missing previous link, while the last page
    // below gets nothing in place of the next one.
    EXPECT_EQ(doc_pager(c, "doc-intro.html"),
              "<nav class=\"doc-pager\"><span></span><a class=\"next\" href=\"doc-one.html\">One →</a></nav>");
    // Three is the last page although another entry follows it in the configuration, because that
    // entry is not a document.
    EXPECT_EQ(doc_pager(c, "doc-three.html"),
              "<nav class=\"doc-pager\"><a class=\"prev\" href=\"doc-two.html\">← Two</a></nav>");
    EXPECT_EQ(doc_pager(c, "doc-card.html"), "");
}

TEST(SiteRender, PagesPickTheirTemplateAndTitle) {
    Site site;
    site.config = docs_config();
    site.config.title = "Site";
    site.config.tagline = "Tag";
    site.config.footer = "Foot";
    // The first card's page is a document by its name but is missing from extra_pages, so its
    // title can come from nowhere but the card.
    site.config.cards = {{"", "Card page", "doc-card.html", "", std::nullopt}, {"", "Plain", "plain.html", "", {}}};
    // The leading letter, P or D, shows which template was chosen; the bars show where an empty
    // value landed.
    site.page_template = "P|{title}|{site_title}|{content}|{footer}|{doc_nav}|{pager}";
    site.doc_template = "D|{title}|{doc_nav}|{pager}";
    // A page without the "doc-" prefix uses the page template, and its sidebar and pager
    // placeholders are filled with nothing, hence the two bars at the end.
    EXPECT_EQ(render_doc_page(site, "plain.html", "<p>x</p>", {}, false), "P|Plain|Site|<p>x</p>|Foot||");
    const std::string card = render_doc_page(site, "doc-card.html", "", {}, false);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(card.rfind("D|Card page|<a href=\"doc-intro.html\" class=\"doc-link\">", 0), 0u) << card;
    EXPECT_EQ(card.substr(card.size() - 1), "|");  // empty pager
    EXPECT_EQ(render_doc_page(site, "doc-two.html", "", {}, false).rfind("D|Two|", 0), 0u);
    // A page found in neither the cards nor the extra pages still renders, with an empty title.
    EXPECT_EQ(render_doc_page(site, "unnamed.html", "", {}, false).rfind("P||Site|", 0), 0u);
    site.page_template = "{head}";
    const std::string head = render_doc_page(site, "plain.html", "", headers({{"Host", "h"}}), false);
    // No description is configured here; the tagline appears in its place.
    EXPECT_NE(head.find("<meta name=\"description\" content=\"Tag\">"), std::string::npos);
    EXPECT_NE(head.find("<meta property=\"og:title\" content=\"Plain\">"), std::string::npos);
    EXPECT_NE(head.find("<link rel=\"canonical\" href=\"http://h/plain.html\">"), std::string::npos);
}

TEST(SiteRender, IndexFillsItsFourteenPlaceholders) {
    Site site;
    site.config.title = "T&";
    site.config.description = "D";
    site.config.tagline = "Tag";
    site.config.footer = "F";
    site.config.nav = {{"Home", "index.html"}};
    site.config.cards = {{"", "One", "one.html", "", std::nullopt}, {"", "Two", "two.html", "", std::nullopt}};
    site.config.demos = {{"", "Demo", "d", ""}};
    site.index_html = "<p>intro</p>";
    // Thirteen of the placeholders, separated by bars so that a misplaced value shows; {head} is
    // long and gets its own template further down.
    site.index_template =
        "{title}|{tagline}|{nav_links}|{content}|{cases_title}|{cards}|{demos_title}|{demos}|{dev_title}|{dev_href}|"
        "{dev_label}|{dev_icon}|{footer}";
    // The section headings and developer values are not configured, so the expected text holds the
    // defaults. The title is escaped, whereas index_html goes in as ready HTML.
    EXPECT_EQ(render_index(site, {}, false),
              "T&amp;|Tag|<a href=\"index.html\" class=\"active\" aria-current=\"page\">Home</a>|<p>intro</p>|"
              "Кейсы внедрения|<a class=\"card\" href=\"one.html\"><h3>One</h3></a>\n    "
              "<a class=\"card\" href=\"two.html\"><h3>Two</h3></a>|Живые демо|"
              "<a class=\"card demo-card\" href=\"d\" target=\"_blank\" rel=\"noopener\"><h3>Demo</h3></a>|"
              "Для разработчиков|developers.html|Инструменты и API платформы|🔧|F");
    site.index_template = "{head}";
    const std::string head = render_index(site, headers({{"Host", "h"}}), false);
    // The canonical link of the index ends in "/" and does not name index.html.
    EXPECT_NE(head.find("<link rel=\"canonical\" href=\"http://h/\">"), std::string::npos) << head;
    EXPECT_NE(head.find("<meta name=\"description\" content=\"D\">"), std::string::npos);
    EXPECT_NE(head.find("<meta property=\"og:title\" content=\"T&amp;\">"), std::string::npos);
}

TEST(SiteRender, BuiltInTemplatesHoldTheirPlaceholders) {
    const std::string index = builtin_index_template();
    for (const char* p : {"{title}", "{head}", "{tagline}", "{nav_links}", "{content}", "{cases_title}", "{cards}",
                          "{demos_title}", "{demos}", "{dev_title}", "{dev_href}", "{dev_label}", "{footer}"})
        EXPECT_NE(index.find(p), std::string::npos) << p;
    // A custom template may use {dev_icon}, but the built-in index does without it. The diagram
    // script likewise belongs to the document template, which takes its URL as an argument.
    EXPECT_EQ(index.find("{dev_icon}"), std::string::npos);
    EXPECT_EQ(index.find("mermaid"), std::string::npos);
    const std::string doc = builtin_doc_template("https://cdn.example/m.js");
    for (const char* p : {"{title}", "{head}", "{site_title}", "{nav_links}", "{doc_nav}", "{content}", "{pager}",
                          "{footer}", "lang=\"ru\"", "\"https://cdn.example/m.js\"", "language-mermaid",
                          "Перейти к содержимому"})
        EXPECT_NE(doc.find(p), std::string::npos) << p;
    EXPECT_NE(builtin_page_template("u").find("<main id=\"main\">\n  <article>\n{content}"), std::string::npos);
    // Scheme, host and port are kept; path and query are cut off.
    EXPECT_EQ(url_origin("https://cdn.example:8443/npm/m.js?x"), "https://cdn.example:8443");
    EXPECT_EQ(url_origin("http://127.0.0.1:9/m.js"), "http://127.0.0.1:9");
}
