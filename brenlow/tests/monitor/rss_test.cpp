// Reading RSS feeds: items, links, descriptions and the cursor rules.
#include <gtest/gtest.h>

#include "brenlow/monitor/monitor.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::monitor {
namespace {

// Links in a feed are resolved against this address: one starting with a slash replaces the whole
// path, while relative/2 replaces only main.xml and lands under /feeds/.
const std::string kFeedUrl = "https://news.example/feeds/main.xml";

// The items go in as they are, without escaping, so the argument must already be well-formed XML.
// An empty string gives a valid feed with no items.
std::string rss2(const std::string& items) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>N</title>)" + items +
           "</channel></rss>";
}
std::string item(const std::string& guid, const std::string& title = "t") {
    return "<item><title>" + title + "</title><guid>" + guid + "</guid></item>";
}

std::vector<std::string> guids(const PollResult& r) {
    std::vector<std::string> out;
    for (const auto& i : r.items) out.push_back(i.guid);
    return out;
}

TEST(RssFeed, CursorRules) {
    // Feeds list the newest item first, and the rules rest on that order. With the cursor at G2,
    // reading stops there and only G3 is new; the next cursor is the top item, G3.
    const std::string feed = rss2(item("G3") + item("G2") + item("G1"));
    struct Row {
        const char* name;
        std::optional<std::string> cursor;
        std::vector<std::string> items;
        const char* next;
    };
    // A cursor that the feed no longer lists, such as G9, counts like no cursor at all: the whole
    // feed is returned, in feed order, and the cursor moves to the top.
    const Row rows[] = {
        {"top_is_cursor", "G3", {}, "G3"},
        {"one_newer", "G2", {"G3"}, "G3"},
        {"cursor_gone", "G9", {"G3", "G2", "G1"}, "G3"},
        {"no_cursor", std::nullopt, {"G3", "G2", "G1"}, "G3"},
    };
    for (const auto& row : rows) {
        auto r = read_feed(feed, kFeedUrl, row.cursor).value();
        EXPECT_EQ(guids(r), row.items) << row.name;
        EXPECT_EQ(r.cursor, row.next) << row.name;
    }
    // With no top item to take a cursor from, the one given is kept. Were G5 lost here, the next
    // filled feed would be read as if it had never been polled.
    auto empty = read_feed(rss2(""), kFeedUrl, std::nullopt).value();
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.cursor, "");
    EXPECT_EQ(read_feed(rss2(""), kFeedUrl, std::string("G5")).value().cursor, "G5");
}

TEST(RssFeed, ItemFields) {
    // The items sit directly under an RDF root, not in a channel. Seven are written and six come
    // back: the third has neither guid nor link to identify it and is dropped, so later indexes
    // below are one less than the position in the text.
    const std::string feed = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:atom="http://www.w3.org/2005/Atom">
  <item><title>  Linked  </title><link>/a/1?x=1</link></item>
  <item><link>relative/2</link><guid>  g2  </guid></item>
  <item><title>nothing to key</title></item>
  <item><atom:link href="https://elsewhere.example/x"/><link>https://news.example/b</link><guid>g3</guid></item>
  <item><title><![CDATA[Tom & <Jerry>]]></title><guid>g4</guid>
        <description>&lt;p&gt;A &lt;b&gt;bold&lt;/b&gt;&lt;br&gt;word&lt;/p&gt;  and&amp;nbsp;more</description></item>
  <item><guid>g5</guid><description>&amp;lt;b&amp;gt;kept&amp;lt;/b&amp;gt; &lt;i&gt;x</description></item>
  <item><guid>g6</guid><link>http://[::1/x</link></item>
</rdf:RDF>)";
    auto r = read_feed(feed, kFeedUrl, std::nullopt).value();
    ASSERT_EQ(r.items.size(), 6u);
    // Without a guid the resolved link takes its place, and the blanks around the title are
    // trimmed.
    EXPECT_EQ(r.items[0], (FeedItem{"https://news.example/a/1?x=1", "Linked", "https://news.example/a/1?x=1", ""}));
    EXPECT_EQ(r.items[1], (FeedItem{"g2", "", "https://news.example/feeds/relative/2", ""}));
    EXPECT_EQ(r.items[2].link, "");  // the first child named link is the empty Atom one
    EXPECT_EQ(r.items[3].title, "Tom & <Jerry>");
    // XML parsing first turns the escaped markup into real tags. Those are then removed, with a
    // space left between "bold" and "word", the non-breaking space becomes a plain one, and runs
    // of blanks shrink to one.
    EXPECT_EQ(r.items[3].description, "A bold word and more");
    EXPECT_EQ(r.items[4].description, "<b>kept</b> x");  // entities decoded after the tags went
    // The IPv6 bracket is never closed, so the address cannot be resolved; the link is kept as
    // written and the item still counts.
    EXPECT_EQ(r.items[5].link, "http://[::1/x");
    EXPECT_EQ(r.cursor, "https://news.example/a/1?x=1");
}

TEST(RssFeed, RefusedDocuments) {
    // The document is well-formed and its entity is tiny, so it is the document type declaration
    // that gets it refused, not a size or a syntax error.
    const char* doctype = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaa">]><rss><channel>)"
                          R"(<item><guid>&a;</guid></item></channel></rss>)";
    auto refused = read_feed(doctype, kFeedUrl, std::nullopt);
    ASSERT_FALSE(refused);
    // rfind with position 0 can match only at the start of the text, so this checks the prefix and
    // leaves the parser's own wording open.
    EXPECT_EQ(refused.error().rfind("parse RSS: ", 0), 0u);

    // The unclosed br makes this a syntax error, while the page below is well-formed XML and
    // therefore a success with no items.
    auto html_error = read_feed("<html><body><h1>502 Bad Gateway<br></h1></body></html>", kFeedUrl, std::nullopt);
    ASSERT_FALSE(html_error);
    EXPECT_EQ(html_error.error().rfind("parse RSS: ", 0), 0u);

    auto xhtml = read_feed("<html><body><p>no feed here</p></body></html>", kFeedUrl, std::nullopt);
    ASSERT_TRUE(xhtml);
    EXPECT_TRUE(xhtml->items.empty());
}

// The address rules of a server whose tools.allow_hosts lists 127.0.0.1.
corvane::ToolReach admitting_loopback() {
    corvane::ToolReach reach;
    reach.addresses.admit_hosts = {"127.0.0.1"};
    reach.addresses.admit_setting = "tools.allow_hosts";
    return reach;
}

TEST(RssFeed, PollOverHttp) {
    corvane::ScopedToolReach loopback(admitting_loopback());
    corvane::testkit::FixtureSite site;
    site.set("/feed.xml", corvane::testkit::SiteReply{200, {{"Content-Type", "application/rss+xml"}},
                                                      rss2("<item><link>/post/1</link></item>")});
    // The status alone does not decide the failure: the body is still parsed, and its unclosed tag
    // gives the "parse RSS" prefix rather than "fetch RSS".
    site.set("/broken", corvane::testkit::SiteReply{500, {}, "<html>oops"});
    RssSource source(site.url("/feed.xml"), build_http_client());
    auto r = corvane::testkit::run(source.poll(std::nullopt)).value();
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].guid, site.url("/post/1"));
    EXPECT_EQ(site.requests().back().header("user-agent"), "Mozilla/5.0 (compatible; Corvane/1.0)");

    RssSource broken(site.url("/broken"), build_http_client());
    auto failed = corvane::testkit::run(broken.poll(std::nullopt));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("parse RSS: ", 0), 0u);

    RssSource nowhere("http://127.0.0.1:1/feed", build_http_client());
    auto unreachable = corvane::testkit::run(nowhere.poll(std::nullopt));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().rfind("fetch RSS: ", 0), 0u);
}

// A feed's address passes the address gate: loopback only when admitted.
TEST(RssFeed, AFeedOnLoopbackNeedsAnAdmittedHost) {
    corvane::testkit::FixtureSite site;
    site.set("/feed.xml", corvane::testkit::SiteReply{200, {}, rss2(item("g1"))});
    // The source is built once and polled under two sets of rules, which shows that the address
    // gate is asked at each poll and not at construction.
    RssSource source(site.url("/feed.xml"), build_http_client());
    {
        // The block ends these rules before the admitting ones are set up for the second poll.
        corvane::ScopedToolReach none{corvane::ToolReach{}};
        auto refused = corvane::testkit::run(source.poll(std::nullopt));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "fetch RSS: ip 127.0.0.1 is not allowed (loopback address)");
        EXPECT_TRUE(site.requests().empty());
    }
    corvane::ScopedToolReach loopback(admitting_loopback());
    EXPECT_TRUE(corvane::testkit::run(source.poll(std::nullopt)));
}

TEST(RssFeed, AFeedWithoutEndFailsItsPollAtTheFeedLimit) {
    corvane::ScopedToolReach loopback(admitting_loopback());
    corvane::testkit::FakeChatServer site;
    corvane::testkit::ScriptedResponse feed;
    feed.content_type = "application/rss+xml";
    feed.chunks = {R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>N</title>)"};
    // One item is 43 bytes, so the loop stops after 1525 of them, at 65575 bytes. Large blocks
    // bring the endless body to the limit in fewer writes.
    std::string items;
    while (items.size() < 65536) items += item("g");
    feed.endless = items;
    site.enqueue(feed);
    RssSource endless(site.base_url() + "/feed.xml", build_http_client());
    auto failed = corvane::testkit::run(endless.poll(std::nullopt));
    ASSERT_FALSE(failed);
    // The limit acts while the body is being read, hence the "read RSS" prefix: the unfinished
    // document never gets as far as the parser.
    EXPECT_EQ(failed.error(), "read RSS: response larger than " + std::to_string(kMaxFeedBytes) + " bytes");
}

}  // namespace
}  // namespace brenlow::monitor
