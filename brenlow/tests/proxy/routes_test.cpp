/*
 * Calls the two proxy handlers directly with a built request and compares their answers with the
 * replies of a fake site. The fixture's constructor registers the site's pages, and call() builds
 * the services and the request, picks the handler and runs it to its end. page() and content() are
 * short forms of call() for the two handlers. Services are new for each call, so within a test
 * just the site and its list of received requests carry over.
 */
#include <gtest/gtest.h>

#include "brenlow/proxy/proxy.hpp"
#include "fake_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::proxy {
namespace {

using listener::http::field;
using listener::HttpResponse;
using testing::FakeSite;
using testing::SiteReply;

// GoogleTest constructs a new fixture for each test, so the pages and the recorded requests never
// leak from one test into another.
class ProxyRoutes : public ::testing::Test {
protected:
    ProxyRoutes() {
        // Has no header about framing, which makes /proxy answer with a redirect instead of a
        // copy.
        site.set("/plain", {200, {{"Content-Type", "text/html"}}, "<p>frameable</p>"});
        // One reply that exercises several steps: a script, a handler and runs of newlines in the
        // text, a media type in mixed case with a parameter, and site headers that must not reach
        // the client.
        site.set("/framed", {200,
                             {{"Content-Type", "Text/HTML; charset=utf-8"}, {"X-Frame-Options", "SAMEORIGIN"},
                              {"Content-Security-Policy", "default-src 'self'"}, {"Set-Cookie", "a=b"}},
                             "<html><HEAD lang=\"en\"><script>x()</script></HEAD>"
                             "<body onload=\"go()\">\n\n\n\nhi\n\n\n\nthere\n</body></html>"});
        // The Location is relative and the final address differs from the requested one, which
        // lets a test tell which of the two ends up in the base element.
        site.set("/moved", {302, {{"Location", "/framed"}}, ""});
        site.set("/open-csp", {200, {{"Content-Security-Policy", "frame-ancestors *"}}, "<p>x</p>"});
        site.set("/data.json", {200, {{"Content-Type", "application/json"}, {"X-Frame-Options", "DENY"}}, "{\"a\":1}"});
        // Without a Content-Type the reply is expected to be handled as HTML.
        site.set("/untyped", {200, {{"X-Frame-Options", "DENY"}}, "<body><p>u</p></body>"});
        site.set("/missing", {404, {{"Content-Type", "text/html"}, {"X-Frame-Options", "DENY"}}, "<p>gone</p>"});
        // A lone 0xE9 byte is not valid UTF-8, so the answer must carry the replacement character,
        // bytes EF BF BD, in its place.
        site.set("/latin1", {200, {{"Content-Type", "text/html"}, {"X-Frame-Options", "DENY"}}, "caf\xE9"});
        // 300 bytes exceed the limit of 256 set in call(). The DENY is needed too: a frameable
        // page is redirected without its body being read, and /proxy would never meet the limit.
        site.set("/big", {200, {{"Content-Type", "text/plain"}, {"X-Frame-Options", "DENY"}}, std::string(300, 'x')});
        site.set("/empty-body", {200, {{"Content-Type", "text/html"}}, "<html><body></body></html>"});
    }

    // The flag alone chooses the handler; the path inside target does not. A caller must keep the
    // two in agreement, since no router is involved.
    HttpResponse call(bool content, const std::string& target) {
        auto services = std::make_shared<proxy::Services>();
        // The policy knows site.test as its one host, so other names fail to resolve with the test
        // network's own message.
        services->proxy_test_addresses =
            std::make_shared<const corvane::http::AddressPolicy>(testing::network_of(site, {"site.test"}));
        // Large enough for the other registered pages and too small for /big.
        services->proxy_max_body_bytes = 256;
        server::RequestContext ctx;
        ctx.request.method(server::http::verb::get);
        ctx.request.target(target);
        // The coroutine runs to its end within this statement, while services and ctx are still
        // alive.
        return corvane::testkit::run(content ? proxy_content(services, ctx) : proxy_page(services, ctx));
    }
    HttpResponse page(const std::string& target) { return call(false, target); }
    HttpResponse content(const std::string& target) { return call(true, target); }

    static std::string header(const HttpResponse& res, field name) {
        auto it = res.headers.find(name);
        return it == res.headers.end() ? "<none>" : std::string(it->value());
    }
    static std::string header(const HttpResponse& res, const char* name) {
        auto it = res.headers.find(name);
        return it == res.headers.end() ? "<none>" : std::string(it->value());
    }

    // Filled by the constructor and handed to the address policy on each call, so a test can look
    // at requests() afterwards.
    FakeSite site;
};

TEST_F(ProxyRoutes, FrameablePageRedirectsToTheRequestedAddressWithoutReadingIt) {
    // The surrounding white space, two spaces and a tab, is trimmed and the other parameter
    // ignored. The capital S survives in Location, which shows that the text goes out as it was
    // given and not in its parsed form.
    auto res = page("/proxy?url=%20%20http%3A%2F%2FSite.test%2Fplain%09&other=1");
    EXPECT_EQ(res.status, listener::http::status::found);
    EXPECT_EQ(header(res, field::location), "http://Site.test/plain");
    EXPECT_EQ(res.body, "");
    // A header value cannot carry the Cyrillic letter: the parsed, escaped form goes instead.
    auto cyrillic = page("/proxy?url=http://site.test/%D0%BC?q=a+b");
    EXPECT_EQ(cyrillic.status, listener::http::status::found);
    // Decoding the query string turns `a+b` into `a b`, and the parsed URL then writes that space
    // as `%20`.
    EXPECT_EQ(header(cyrillic, field::location), "http://site.test/%D0%BC?q=a%20b");
    // The site was asked before the redirect was given, since its headers decide whether framing
    // is allowed.
    EXPECT_EQ(site.requests().back().target, "/%D0%BC?q=a%20b");
}

TEST_F(ProxyRoutes, PageThatForbidsFramingIsSanitisedWithABase) {
    auto res = page("/proxy?url=http://site.test/moved");
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(header(res, field::content_type), "text/html; charset=utf-8");
    // The base names /framed, the address reached after the redirect. The script and the onload
    // handler are gone, but the newlines stay: squeezing them belongs to the content route.
    EXPECT_EQ(res.body,
              "<html><HEAD lang=\"en\">\n<base href=\"http://site.test/framed\"></HEAD>"
              "<body>\n\n\n\nhi\n\n\n\nthere\n</body></html>");
    // Nothing of the site's own headers is passed on.
    EXPECT_EQ(header(res, field::x_frame_options), "<none>");
    EXPECT_EQ(header(res, field::set_cookie), "<none>");
    // The site sent `default-src 'self'` under this name, so the value shows that the proxy's own
    // policy replaced it.
    EXPECT_EQ(header(res, "Content-Security-Policy"), "sandbox");
}

// `frame-ancestors *` would let any network page frame the site, yet its presence is enough for
// the proxy to serve a copy instead of a redirect.
TEST_F(ProxyRoutes, AnyFrameAncestorsDirectiveCountsAsForbidding) {
    auto res = page("/proxy?url=http://site.test/open-csp");
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(res.body, "\n<base href=\"http://site.test/open-csp\"><p>x</p>");
}

// The content route gives the inside of the body, trimmed and squeezed, without a base element.
TEST_F(ProxyRoutes, ContentIsTheSanitisedBody) {
    auto res = content("/proxy/content?url=http://site.test/framed");
    EXPECT_EQ(res.status, listener::http::status::ok);
    EXPECT_EQ(header(res, field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(res.body, "hi\n\nthere");
    // This page allows framing and is still answered with text, not a redirect. With nothing
    // between its body tags the whole document is returned.
    auto empty = content("/proxy/content?url=http://site.test/empty-body");
    EXPECT_EQ(empty.body, "<html><body></body></html>");
}

// The site's 404 arrives as 200 with the page's text. JSON is left as it is even though its reply
// says DENY, while HTML gets the base on one route and is cut to its body on the other.
TEST_F(ProxyRoutes, OtherTypesPassThroughAndUpstreamStatusIsNotPassedOn) {
    struct Case {
        std::string path;
        std::string content_type;
        std::string page_body;
        std::string content_body;
    };
    const std::vector<Case> cases = {
        {"/data.json", "application/json", "{\"a\":1}", "{\"a\":1}"},
        {"/untyped", "text/html; charset=utf-8", "\n<base href=\"http://site.test/untyped\"><body><p>u</p></body>",
         "<p>u</p>"},
        {"/missing", "text/html; charset=utf-8", "\n<base href=\"http://site.test/missing\"><p>gone</p>",
         "<p>gone</p>"},
        {"/latin1", "text/html; charset=utf-8", "\n<base href=\"http://site.test/latin1\">caf\xEF\xBF\xBD",
         "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto p = page("/proxy?url=http://site.test" + c.path);
        EXPECT_EQ(p.status, listener::http::status::ok) << c.path;
        EXPECT_EQ(header(p, field::content_type), c.content_type) << c.path;
        EXPECT_EQ(p.body, c.page_body) << c.path;
        auto b = content("/proxy/content?url=http://site.test" + c.path);
        EXPECT_EQ(b.status, listener::http::status::ok) << c.path;
        EXPECT_EQ(header(b, field::content_type), c.content_type) << c.path;
        EXPECT_EQ(b.body, c.content_body) << c.path;
    }
}

// Both routes must give the same answer to the same query. 400 stands for an unusable request, 403
// for an address the rules refuse, and 502 for a failed fetch. The ideographic space `%E3%80%80`
// counts as white space, so that value is treated as missing.
TEST_F(ProxyRoutes, FailuresAnswerTheirStatusAsPlainText) {
    struct Case {
        std::string query;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", 400, "Failed to deserialize query string: missing field `url`"},
        {"?url=a&url=b", 400, "Failed to deserialize query string: duplicate field `url`"},
        {"?url=%20%E3%80%80%20", 400, "Missing `url` parameter"},
        {"?url=", 400, "Missing `url` parameter"},
        {"?url=ftp://site.test/", 403, "scheme 'ftp' is not allowed"},
        {"?url=http://site.test:8080/", 403, "port 8080 is not allowed"},
        {"?url=http://127.0.0.1/", 403, "ip 127.0.0.1 is not allowed"},
        {"?url=http://nowhere.test/", 502, "failed to resolve nowhere.test: no such host in the test network"},
        {"?url=http://site.test/big", 502, "Failed to read body: response larger than 256 bytes"},
    };
    for (const auto& c : cases) {
        for (const std::string route : {"/proxy", "/proxy/content"}) {
            // The query is appended to the route as written, so the first row sends a target with
            // no question mark at all.
            auto res = call(route == "/proxy/content", route + c.query);
            EXPECT_EQ(static_cast<unsigned>(res.status), c.status) << route << c.query;
            EXPECT_EQ(res.body, c.body) << route << c.query;
            EXPECT_EQ(header(res, field::content_type), "text/plain; charset=utf-8") << route << c.query;
        }
    }
}

// The targets cover early refusals, a redirect, sanitised HTML, passed-through JSON and a failed
// fetch, because each leaves the handlers by a different way and must still carry both headers.
TEST_F(ProxyRoutes, EveryAnswerCarriesTheSandboxAndNosniffHeaders) {
    const std::vector<std::string> targets = {
        "/proxy",
        "/proxy?url=%20",
        "/proxy?url=http://127.0.0.1/",
        "/proxy?url=http://site.test/plain",
        "/proxy?url=http://site.test/framed",
        "/proxy?url=http://site.test/data.json",
        "/proxy?url=http://site.test/big",
        "/proxy/content?url=http://site.test/plain",
        "/proxy/content?url=http://site.test/data.json",
        "/proxy/content?url=a&url=b",
    };
    for (const auto& target : targets) {
        auto res = call(target.starts_with("/proxy/content"), target);
        EXPECT_EQ(header(res, "Content-Security-Policy"), "sandbox") << target;
        EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << target;
    }
}

}  // namespace
}  // namespace brenlow::proxy
