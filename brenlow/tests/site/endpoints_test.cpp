/*
 * Sends requests to the real router in process, with no socket, and checks status, body and
 * headers of the site's answers. Each fixture test starts from a fresh state with no site; a test
 * that needs one must call publish before get, because both work through the same state. The
 * helpers turn a response into plain lists, so that header order is checked along with the names.
 * The tests of the entity tag need no state and call the site functions directly.
 */
#include <gtest/gtest.h>

#include "brenlow/app/api_router.hpp"
#include "brenlow/listener/settings.hpp"
#include "brenlow/site/endpoints.hpp"
#include "brenlow/site/site.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Lower-cases the names so that expectations do not depend on how the server spells them. Order
// and repeated fields are kept, so comparing two lists also fails on a header that moved or was
// sent twice.
HeaderList header_list(const listener::HttpResponse& res) {
    HeaderList out;
    for (const auto& f : res.headers) {
        std::string name(f.name_string());
        // The cast to unsigned char is needed: std::tolower has undefined behaviour for a negative
        // char.
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        out.emplace_back(name, std::string(f.value()));
    }
    return out;
}

std::vector<std::string> names(const listener::HttpResponse& res) {
    std::vector<std::string> out;
    for (auto& [n, v] : header_list(res)) out.push_back(n);
    return out;
}

// The order is part of the expectation, and other tests use it by position: 0 is the content type,
// 1 the tag, 2 the cache rule and 6 the content security policy. A header put in between shifts
// those indexes.
const std::vector<std::string> kFullPage = {"content-type", "etag", "cache-control", "x-content-type-options",
                                            "x-frame-options", "referrer-policy", "content-security-policy"};
// Hand-made pages from html_pages carry just these four, without the framing, referrer and content
// security policy headers of a rendered page.
const std::vector<std::string> kStaticPage = {"content-type", "etag", "cache-control", "x-content-type-options"};

// GoogleTest builds a new fixture for each test, so a published site or a changed setting never
// reaches the next test.
struct SiteRoutes : ::testing::Test {
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
    }
    // Puts a new site in place of the current one, as a loaded site would be. Slot and site are
    // passed as coroutine parameters, which live in the coroutine's own frame, so the body relies
    // on no captured variable.
    void publish(site::Site s) {
        auto slot = state->site;
        corvane::testkit::run([](site::SiteSlot slot, site::Site s) -> boost::asio::awaitable<void> {
            // The pointer is replaced while the write guard is held. The site behind it is const,
            // so a test changes its copy first and then publishes it.
            auto guard = co_await slot->write();
            *guard = std::make_shared<const site::Site>(std::move(s));
        }(slot, std::move(s)));
    }
    // Runs one request to its end and returns the whole response. No Host header is added, which
    // is why tests that leave it out see localhost in absolute addresses.
    listener::HttpResponse get(std::string target, HeaderList headers = {}, http::verb method = http::verb::get) {
        listener::HttpRequest req{method, target, 11};
        for (auto& [k, v] : headers) req.set(k, v);
        listener::ConnectionInfo info;
        // The loopback peer matters: RobotsAndSitemap lists this very address as a trusted proxy,
        // so changing it here breaks the https expectation there.
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 5000);
        // A router is built for each request, so whatever a test changed in the state since the
        // last call is there when the next one is built.
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), info));
    }
    // Fills a site by hand instead of loading a folder, which keeps these tests free of files.
    // Cards are rendered with the page template and extra pages with the doc template.
    static site::Site sample() {
        site::Site s;
        s.config.title = "Site";
        s.config.cards = {{"", "Guide", "guide.html", "", std::nullopt}, {"", "Slash", "docs/x.html", "", {}}};
        // The second entry repeats the href of the first card on purpose. The card must win:
        // RouteTable expects "page Guide <p>g</p>", not "doc Again <p>g</p>".
        s.config.extra_pages = {{"A", "doc-a.html", "a.md", ""}, {"Again", "guide.html", "g.md", ""}};
        s.style = "body{}";
        s.index_template = "index {title}";
        s.page_template = "page {title} {content}";
        s.doc_template = "doc {title} {content}";
        s.pages = {{"guide.html", "<p>g</p>"}, {"doc-a.html", "<p>a</p>"}, {"docs/x.html", "<p>x</p>"}};
        s.html_pages = {{"about.html", "<p>about</p>"}};
        return s;
    }
};

}  // namespace

// Pins the hash values themselves. A change of algorithm would alter the tag of every page and
// make browsers fetch again what they already hold.
TEST(SiteEtag, Goldens) {
    EXPECT_EQ(site::etag(""), "W/\"30406ea523c53def\"");
    EXPECT_EQ(site::etag("hello"), "W/\"e037876b880b8ed9\"");
    // Longer bodies cross the 8-byte blocks; the tag has no leading zeros.
    const std::string tag = site::etag(std::string(1000, 'x'));
    // rfind with position 0 can only match at the start, so it serves as a prefix test.
    EXPECT_EQ(tag.rfind("W/\"", 0), 0u);
    // Characters 0 to 2 are W, slash and quote, so index 3 is the first digit of the hash.
    EXPECT_NE(tag[3], '0');
}

TEST(SiteEtag, IfNoneMatchCases) {
    const std::string tag = site::etag("hello");
    struct Case {
        const char* name;
        // An empty optional leaves the header out altogether, which is not the same as sending an
        // empty value.
        std::optional<std::string> header;
        bool matches;
    };
    // The header is read as a comma-separated list with blanks trimmed around each entry. The
    // comparison takes in the W/ prefix, so the same digits in quotes alone do not match. A byte
    // outside the allowed range spoils the whole header: in that row the right tag comes first and
    // still does not count.
    const std::vector<Case> cases = {
        {"no header", std::nullopt, false},
        {"the tag", tag, true},
        {"any", "*", true},
        {"a list with blanks", "W/\"1f3\" ,   " + tag + "  ", true},
        {"without W/", "\"e037876b880b8ed9\"", false},
        {"another tag", "W/\"1f3\"", false},
        {"a byte above tilde", tag + ", \"\xC3\xA9\"", false},
        {"a tab is allowed", "\t" + tag, true},
    };
    for (const auto& c : cases) {
        Headers h;
        if (c.header) h.insert("if-none-match", *c.header);
        EXPECT_EQ(site::etag_matches(h, tag), c.matches) << c.name;
    }
}

// Before a site is published, page addresses, the stylesheet and the sitemap all give the fixed
// not-found page with its full header set, while robots.txt is built from the request alone.
TEST_F(SiteRoutes, WithoutASiteOnlyRobotsAndTheIconAnswer) {
    for (const char* target : {"/", "/index.html", "/site/", "/site/index.html", "/guide.html", "/site/style.css",
                               "/sitemap.xml"}) {
        auto res = get(target);
        EXPECT_EQ(res.status, http::status::not_found) << target;
        EXPECT_EQ(names(res), kFullPage) << target;
        EXPECT_EQ(res.body, site::not_found().body) << target;
    }
    auto robots = get("/robots.txt");
    EXPECT_EQ(robots.status, http::status::ok);
    EXPECT_EQ(robots.body, "User-agent: *\nAllow: /\nSitemap: http://localhost/sitemap.xml\n");
    EXPECT_EQ(header_list(robots), (HeaderList{{"content-type", "text/plain; charset=utf-8"},
                                               {"cache-control", "public, max-age=3600"}}));
}

// The whole body is compared, so any change of wording or markup must be made here too. The tag is
// computed from that same body.
TEST_F(SiteRoutes, NotFoundPageIsFixed) {
    auto res = get("/nothing.html");
    EXPECT_EQ(res.status, http::status::not_found);
    EXPECT_EQ(res.body,
              "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><meta name=\"viewport\" "
              "content=\"width=device-width,initial-scale=1.0\"><title>404 — страница не найдена</title><link "
              "rel=\"stylesheet\" href=\"/site/style.css\"></head><body><a class=\"skip-link\" "
              "href=\"#main\">Перейти к содержимому</a><main id=\"main\"><article "
              "style=\"text-align:center;padding:3rem 1.5rem\"><h1 style=\"font-size:3rem;margin:0\">404</h1><p>Страница "
              "не найдена.</p><p><a href=\"/\">На главную</a></p></article></main></body></html>");
    auto h = header_list(res);
    EXPECT_EQ(h[0].second, "text/html; charset=utf-8");
    EXPECT_EQ(h[1].second, site::etag(res.body));
}

TEST_F(SiteRoutes, IconIsTheFixedSvg) {
    for (const char* target : {"/favicon.ico", "/site/favicon.svg"}) {
        auto res = get(target);
        EXPECT_EQ(res.status, http::status::ok);
        // Pins the length rather than the text; an edit of the icon that changes its size shows up
        // here.
        EXPECT_EQ(res.body.size(), 218u);
        // The icon is sent without a tag and may be cached for a day (86400 seconds).
        EXPECT_EQ(header_list(res), (HeaderList{{"content-type", "image/svg+xml; charset=utf-8"},
                                                {"cache-control", "public, max-age=86400"},
                                                {"x-content-type-options", "nosniff"}}));
    }
}

TEST_F(SiteRoutes, RouteTable) {
    publish(sample());
    struct Case {
        const char* target;
        int status;
        const char* body;  // nullptr: not checked
        const std::vector<std::string>* headers;
    };
    // The /site/ prefix is optional for pages but required for the stylesheet, so /style.css is
    // not found. An encoded slash is decoded before the lookup: docs%2Fx.html finds the page
    // docs/x.html. The .html ending is never added for the caller, hence the 404 for /about.
    const Case cases[] = {
        {"/", 200, "index Site", &kFullPage},
        {"/index.html", 200, "index Site", &kFullPage},
        {"/site/", 200, "index Site", &kFullPage},
        {"/site/index.html", 200, "index Site", &kFullPage},
        {"/guide.html", 200, "page Guide <p>g</p>", &kFullPage},
        {"/site/doc-a.html", 200, "doc A <p>a</p>", &kFullPage},
        {"/doc-a.html", 200, "doc A <p>a</p>", &kFullPage},
        {"/docs%2Fx.html", 200, "page Slash <p>x</p>", &kFullPage},
        {"/about.html", 200, "<p>about</p>", &kStaticPage},
        {"/site/style.css", 200, "body{}", &kFullPage},
        {"/style.css", 404, nullptr, &kFullPage},
        {"/about", 404, nullptr, &kFullPage},
        {"/missing.html", 404, nullptr, &kFullPage},
    };
    for (const auto& c : cases) {
        auto res = get(c.target, {{"Host", "h.example"}});
        EXPECT_EQ(static_cast<int>(res.status), c.status) << c.target;
        if (c.body) {
            EXPECT_EQ(res.body, c.body) << c.target;
        }
        EXPECT_EQ(names(res), *c.headers) << c.target;
    }
    EXPECT_EQ(header_list(get("/site/style.css"))[0].second, "text/css; charset=utf-8");
    // The trailing slash matters to a browser: from /site a relative style.css resolves to
    // /style.css, which is a 404 above, while from /site/ it resolves to /site/style.css.
    auto redirect = get("/site");
    EXPECT_EQ(redirect.status, http::status::permanent_redirect);
    EXPECT_EQ(redirect.headers["location"], "/site/");
    const auto full = header_list(get("/"));
    EXPECT_EQ(full[2].second, "no-cache");
    EXPECT_EQ(full[3].second, "nosniff");
    EXPECT_EQ(full[4].second, "SAMEORIGIN");
    EXPECT_EQ(full[5].second, "strict-origin-when-cross-origin");
    EXPECT_EQ(full[6].second, site::content_security_policy());
}

// A matching validator gives 304 with an empty body and the tag as the sole header.
TEST_F(SiteRoutes, ConditionalRequests) {
    publish(sample());
    auto first = get("/guide.html");
    const std::string tag(first.headers["etag"]);
    EXPECT_EQ(tag, site::etag(first.body));
    for (const std::string& header : {tag, std::string("*"), "W/\"1\", " + tag}) {
        auto again = get("/guide.html", {{"If-None-Match", header}});
        EXPECT_EQ(again.status, http::status::not_modified) << header;
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(header_list(again), (HeaderList{{"etag", tag}})) << header;
    }
    // Cutting two characters drops the W/ and leaves just the quoted digits, which do not match,
    // so the page is sent in full.
    EXPECT_EQ(get("/guide.html", {{"If-None-Match", tag.substr(2)}}).status, http::status::ok);
    auto stat = get("/about.html");
    EXPECT_EQ(get("/about.html", {{"If-None-Match", std::string(stat.headers["etag"])}}).status,
              http::status::not_modified);
    EXPECT_EQ(get("/site/style.css", {{"If-None-Match", "*"}}).status, http::status::not_modified);
    // The not-found page ignores the validator.
    EXPECT_EQ(get("/missing.html", {{"If-None-Match", "*"}}).status, http::status::not_found);
}

// The name guide.html now exists both as a rendered page and as a hand-made file, and the file is
// served. The shorter header list shows that the answer did come from the hand-made set.
TEST_F(SiteRoutes, StaticFilesWinOverRenderedPages) {
    auto s = sample();
    s.html_pages["index.html"] = "<h1>home</h1>";
    s.html_pages["guide.html"] = "<h1>static guide</h1>";
    publish(std::move(s));
    auto index = get("/");
    EXPECT_EQ(index.body, "<h1>home</h1>");
    EXPECT_EQ(names(index), kStaticPage);
    EXPECT_EQ(get("/guide.html").body, "<h1>static guide</h1>");
}

// An empty stylesheet is still a stylesheet: it answers 200 with the tag of the empty string,
// whereas without a site the same address is a 404.
TEST_F(SiteRoutes, EmptyStylesheetHasTheEmptyTag) {
    auto s = sample();
    s.style.clear();
    publish(std::move(s));
    auto res = get("/site/style.css");
    EXPECT_EQ(res.status, http::status::ok);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.headers["etag"], "W/\"30406ea523c53def\"");
}

TEST_F(SiteRoutes, RobotsAndSitemap) {
    auto s = sample();
    s.html_pages["index.html"] = "<h1>home</h1>";
    publish(std::move(s));
    // A header from a peer that is no trusted proxy says nothing of the scheme;
    // from a trusted proxy it does. Either way the answer may be cached an hour.
    auto robots = get("/robots.txt", {{"Host", "h.example"}, {"X-Forwarded-Proto", "https"}});
    EXPECT_EQ(robots.body, "User-agent: *\nAllow: /\nSitemap: http://h.example/sitemap.xml\n");
    // From here the peer address set in get counts as a trusted proxy, so the forwarded scheme is
    // believed and the same request now yields https.
    listener::kServerListener.in(state->config).trusted_proxies = {"127.0.0.1"};
    robots = get("/robots.txt", {{"Host", "h.example"}, {"X-Forwarded-Proto", "https"}});
    EXPECT_EQ(robots.body, "User-agent: *\nAllow: /\nSitemap: https://h.example/sitemap.xml\n");
    listener::kServerListener.in(state->config).trusted_proxies.clear();
    auto map = get("/sitemap.xml", {{"Host", "h.example"}});
    EXPECT_EQ(map.status, http::status::ok);
    // The home page comes first as a bare slash, and index.html gets no line of its own. The rest
    // is sorted by name, so doc-a.html precedes docs/x.html because a hyphen sorts before s.
    // guide.html is listed once although a card and an extra page both name it.
    EXPECT_EQ(map.body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
              "  <url><loc>http://h.example/</loc></url>\n"
              "  <url><loc>http://h.example/about.html</loc></url>\n"
              "  <url><loc>http://h.example/doc-a.html</loc></url>\n"
              "  <url><loc>http://h.example/docs/x.html</loc></url>\n"
              "  <url><loc>http://h.example/guide.html</loc></url>\n"
              "</urlset>\n");
    EXPECT_EQ(header_list(map), (HeaderList{{"content-type", "application/xml; charset=utf-8"},
                                            {"cache-control", "public, max-age=3600"}}));
    EXPECT_NE(get("/sitemap.xml").body.find("<loc>http://localhost/</loc>"), std::string::npos);
}

TEST_F(SiteRoutes, HeadAnswersWithTheHeadersOfGet) {
    publish(sample());
    auto res = get("/guide.html", {}, http::verb::head);
    EXPECT_EQ(res.status, http::status::ok);
    EXPECT_EQ(res.body, "");
    // The length is that of the body a GET would send, here 19 bytes, although the HEAD answer
    // itself is empty.
    EXPECT_EQ(res.headers["content-length"], std::to_string(std::string("page Guide <p>g</p>").size()));
}
