#include <gtest/gtest.h>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane_tools/rss/rss_search.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

std::string item(const std::string& title, const std::string& link = "", const std::string& description = "") {
    std::string out = "<item><title>" + title + "</title>";
    if (!link.empty()) out += "<link>" + link + "</link>";
    if (!description.empty()) out += "<description>" + description + "</description>";
    return out + "<pubDate> Mon, 01 Jan 2024 </pubDate><author>ed</author></item>";
}

std::string rss(const std::string& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>" + items + "</channel></rss>";
}

std::string numbered_items(int n) {
    std::string items;
    for (int i = 1; i <= n; ++i) items += item("Story " + std::to_string(i));
    return items;
}

struct RssFixture : ::testing::Test {
    corvane::testkit::FixtureSite site;

    std::shared_ptr<rss_search::RssTool> tool(const std::string& extra) {
        auto parsed = rss_search::parse_config("kind: rss_tool\nname: news\ndescription: d\nparameters: {}\n" + extra);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
        return std::make_shared<rss_search::RssTool>(**parsed);
    }
    ToolResult call(const std::string& extra, Json args) { return corvane::testkit::run(tool(extra)->execute(std::move(args))); }
    std::string feeds(const std::string& path) { return "feeds:\n  news: " + site.url(path) + "\n"; }
};

}  // namespace

TEST(RssSearch, ConfigAndDescriptions) {
    auto kindless = rss_search::parse_config("name: n\ndescription: d\nparameters: {}\n");
    ASSERT_TRUE(kindless);
    EXPECT_TRUE(kindless->has_value());
    auto other = rss_search::parse_config("kind: shell_tool\nname: n\n");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    EXPECT_FALSE(rss_search::parse_config("kind: rss_tool\nname: n\ndescription: d\n"));

    EXPECT_EQ(rss_search::html_to_text("<p>A &amp; B</p><BR/>Line  2"), "A & B\nLine 2");
    EXPECT_EQ(rss_search::html_to_text("&amp;lt;b&amp;gt; x&nbsp;y &#39;q&#39; &quot;z&quot;"), "<b> x y 'q' \"z\"");
    EXPECT_EQ(rss_search::html_to_text("&lt;b&gt;bold&lt;/b&gt;"), "<b>bold</b>");
    EXPECT_EQ(rss_search::html_to_text("one<BR />two<Br>three<li>four</li>"), "onetwothreefour");
    EXPECT_EQ(rss_search::html_to_text("  \n <div> x </div>\r\n\n"), "x");
}

TEST_F(RssFixture, SiteModeSearchAndFallback) {
    site.set("/feed", {200, {}, rss(item("Party tonight", "/a", "&lt;p&gt;Music&lt;/p&gt;") +
                                   item("Cats", "http://Other.example/b", "Нет ВОЙНЕ") + numbered_items(28))});
    auto r = call(feeds("/feed"), {{"site", "news"}, {"query", "ART войн"}});
    ASSERT_TRUE(r.success) << r.content;
    Json answer = Json::parse(r.content);
    EXPECT_EQ(answer["count"], 2);
    EXPECT_EQ(answer["query"], "ART войн");
    EXPECT_EQ(answer["site"], "news");
    EXPECT_EQ(answer["results"][0].dump(),
              R"({"author":"ed","description":"Music","pub_date":"Mon, 01 Jan 2024","title":"Party tonight","url":")" +
                  site.url("/a") + "\"}");
    EXPECT_EQ(answer["results"][1]["url"], "http://other.example/b");
    EXPECT_EQ(r.content.substr(0, 15), "{\n  \"count\": 2,");
    EXPECT_NE(r.content.find("Нет ВОЙНЕ"), std::string::npos);
    EXPECT_EQ(site.requests().back().header("user-agent"), "Mozilla/5.0 (compatible; Corvane/1.0)");

    auto none = Json::parse(call(feeds("/feed"), {{"site", "news"}, {"query", "   "}}).content);
    EXPECT_EQ(none["count"], 10);
    EXPECT_EQ(none["results"][9]["title"], "Story 8");

    auto few = Json::parse(call(feeds("/feed") + "max_items: 5\n", {{"site", "news"}, {"query", "story"}}).content);
    EXPECT_EQ(few["count"], 3);
    EXPECT_EQ(few["results"][2]["title"], "Story 3");
}

TEST_F(RssFixture, SiteModeFailures) {
    site.set("/html", {404, {{"Content-Type", "text/html"}}, "<html><body>gone<br></body>"});
    site.set("/doctype", {200, {}, "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x \"y\">]>" + rss(item("&x;"))});
    site.set("/atom", {200, {}, "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>x</title></entry></feed>"});
    const std::string two = "feeds:\n  news: " + site.url("/html") + "\n  doc: " + site.url("/doctype") +
                            "\n  atom: " + site.url("/atom") + "\n  dead: http://127.0.0.1:1/\n";
    struct Case {
        Json args;
        std::string prefix;
    } cases[] = {
        {{{"site", "news"}}, "Error: both 'site' and 'query' are required. Supported: news, doc, atom, dead"},
        {{{"site", 5}, {"query", "x"}}, "Error: both 'site' and 'query' are required. Supported: news, doc, atom, dead"},
        {{{"site", "News"}, {"query", "x"}}, "Unknown site 'News'. Supported: news, doc, atom, dead"},
        {{{"site", "news"}, {"query", "x"}}, "Error parsing RSS XML: "},
        {{{"site", "doc"}, {"query", "x"}}, "Error parsing RSS XML: "},
        {{{"site", "dead"}, {"query", "x"}}, "Error fetching RSS: "},
    };
    for (const auto& c : cases) {
        auto r = call(two, c.args);
        EXPECT_FALSE(r.success) << c.args.dump();
        EXPECT_TRUE(r.content.starts_with(c.prefix)) << r.content;
        EXPECT_TRUE(r.content.ends_with(". Supported: news, doc, atom, dead")) << r.content;
        EXPECT_EQ(r.content.find("404"), std::string::npos);
    }
    EXPECT_EQ(call("", {{"query", "x"}}).content, "Error: both 'site' and 'query' are required. Supported: ");
    auto atom = Json::parse(call(two, {{"site", "atom"}, {"query", "x"}}).content);
    EXPECT_EQ(atom["count"], 0);
    EXPECT_EQ(atom["results"], Json::array());
}

TEST_F(RssFixture, UrlModeLimitsAndTemplates) {
    site.set("/search", {200, {}, rss(numbered_items(60))});
    site.set("/empty", {200, {}, rss("")});
    site.set("/atom", {200, {}, "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>x</title></entry></feed>"});
    site.set("/latin1", {200, {}, rss(item("caf\xe9"))});
    const std::string url = "url: '" + site.url("/search") + "?q={{ input.query | urlencode }}'\n";
    struct Case {
        Json args;
        std::size_t count;
    } cases[] = {
        {{{"query", "a b"}, {"limit", 200}}, 50},
        {{{"query", "a b"}, {"limit", "5"}}, 20},
        {{{"query", "a b"}, {"limit", 0}}, 1},
        {{{"query", "a b"}, {"limit", 3}}, 3},
    };
    for (const auto& c : cases) {
        auto r = call(url, c.args);
        ASSERT_TRUE(r.success) << r.content;
        EXPECT_EQ(Json::parse(r.content)["count"], c.count) << c.args.dump();
        EXPECT_EQ(Json::parse(r.content)["results"].size(), c.count);
    }
    call(url, {{"query", "a bЖ"}});
    EXPECT_EQ(site.requests().back().target, "/search?q=a%20b%D0%96");

    const std::size_t before = site.requests().size();
    auto bad = call("url: '{{ input.query '\n", {{"query", "x"}});
    EXPECT_TRUE(bad.content.starts_with("URL template error: ")) << bad.content;
    EXPECT_EQ(site.requests().size(), before);

    EXPECT_EQ(Json::parse(call("url: " + site.url("/empty") + "\n", Json::object()).content)["count"], 0);
    const std::string atom_body =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>x</title></entry></feed>";
    EXPECT_EQ(call("url: " + site.url("/atom") + "\n", Json::object()).content,
              "Response is not RSS (got " + std::to_string(atom_body.size()) + " bytes, starts with '" +
                  atom_body.substr(0, 40) + "')");
    auto latin1 = Json::parse(call("url: " + site.url("/latin1") + "\n", Json::object()).content);
    EXPECT_EQ(latin1["results"][0]["title"], "caf\xef\xbf\xbd");
}

// A feed URL the call's arguments choose goes through the address guard; one
// whose host the tool file fixes (above) does not.
TEST_F(RssFixture, AFeedTheArgumentsChooseMustPassTheAddressGuard) {
    site.set("/feed", {200, {}, rss(item("Inside"))});
    const std::string chosen = "url: '{{ input.feed }}'\n";
    auto refused = call(chosen, {{"feed", site.url("/feed")}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.content,
              "Error fetching RSS: ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)");
    EXPECT_TRUE(site.requests().empty());

    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    reach.addresses.admit_hosts = {"127.0.0.1"};
    ScopedToolReach admitted(std::move(reach));
    auto read = call(chosen, {{"feed", site.url("/feed")}});
    ASSERT_TRUE(read.success) << read.content;
    EXPECT_EQ(Json::parse(read.content)["count"], 1);
}

// A feed the arguments choose is read up to the body limit and no further.
TEST_F(RssFixture, AChosenFeedIsReadUpToTheBodyLimit) {
    site.set("/endless", {200, {}, rss(item("Inside")) + std::string(4096, ' '), true});
    site.set("/feed", {200, {}, rss(item("Inside"))});
    ToolReach reach = tool_reach_for(config::ServerConfig{}, "config");
    reach.addresses.admit_hosts = {"127.0.0.1"};
    reach.max_body_bytes = 1024;
    ScopedToolReach admitted(std::move(reach));
    const std::string chosen = "url: '{{ input.feed }}'\n";
    auto cut = call(chosen, {{"feed", site.url("/endless")}});
    EXPECT_FALSE(cut.success);
    EXPECT_EQ(cut.content, "Error reading RSS: response cut at 1024 bytes (tools.max_body_bytes); the rest was not read");
    auto read = call(chosen, {{"feed", site.url("/feed")}});
    ASSERT_TRUE(read.success) << read.content;
}
