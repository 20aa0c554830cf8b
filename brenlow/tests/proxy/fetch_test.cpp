/*
 * Drives the proxy's fetch path end to end against a scripted site on loopback. fetch_page()
 * chains the URL check, the fetch with its redirects and the reading of the body, and hands back
 * the page or the first failure. Test host names lead to the site through a resolver table and are
 * admitted past the address guard, so the cases need no outside network. Failures are compared by
 * status and, where it is fixed, by exact message.
 */
#include <gtest/gtest.h>

#include "brenlow/proxy/proxy.hpp"
#include "fake_site.hpp"
#include "support/test_support.hpp"

namespace brenlow::proxy {
namespace {

using testing::FakeSite;
using testing::SiteReply;

SiteReply redirect_to(const std::string& location, int status = 302) { return {status, {{"Location", location}}, ""}; }

// Fetches and reads the page; the failure when either step fails.
Outcome<Page> fetch_page(const std::string& text, const FetchOptions& options, std::vector<std::string> allow = {}) {
    // The lambda captures nothing and takes its arguments by value: parameters are copied into the
    // coroutine frame and stay valid across suspensions, whereas captures would live in the
    // temporary lambda object.
    return corvane::testkit::run([](std::string text, FetchOptions options,
                                    std::vector<std::string> allow) -> boost::asio::awaitable<Outcome<Page>> {
        auto url = check_url(text, allow);
        if (!url) co_return corvane::Err{url.error()};
        // The allowlist is passed on as well, because redirect targets have to be checked against
        // it, not just the first URL.
        auto response = co_await fetch_checked(*url, allow, options);
        if (!response) co_return corvane::Err{response.error()};
        co_return co_await read_page(std::move(*response));
    }(text, options, std::move(allow)));
}

FetchOptions through(const FakeSite& site, std::vector<std::string> names = {"site.test"}) {
    FetchOptions options;
    options.addresses = testing::network_of(site, names);
    return options;
}

TEST(ProxyFetch, SendsTheProxyUserAgentAndReadsThePage) {
    FakeSite site;
    site.set("/page?x=1", {200, {{"Content-Type", "text/html; charset=utf-8"}}, "<p>hi</p>"});
    auto page = fetch_page("http://Site.TEST/page?x=1", through(site));
    ASSERT_TRUE(page) << page.error().message;
    // The host was given as Site.TEST; it is lower-cased in the page's URL and in the Host header
    // below.
    EXPECT_EQ(page->url, "http://site.test/page?x=1");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->body, "<p>hi</p>");
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].header("user-agent"), "Mozilla/5.0 (compatible; Corvane/0.1)");
    EXPECT_EQ(site.requests()[0].header("host"), "site.test");
}

// The chain runs /r0, /r1, /r2, /r3, /r4?q, /r5: five redirects and six requests. It covers the
// statuses 301, 302, 303, 307 and 308 and the forms a Location can take: absolute path, relative
// path, full URL and one without a scheme.
TEST(ProxyFetch, FollowsFiveRedirectsAndRefusesASixth) {
    FakeSite site;
    site.set("/r0", redirect_to("/r1", 301));
    site.set("/r1", redirect_to("r2", 302));
    site.set("/r2", redirect_to("http://other.test/r3", 303));
    site.set("/r3", redirect_to("//site.test/r4?q", 307));
    site.set("/r4?q", redirect_to("http://site.test:443/r5", 308));  // http on port 443 is allowed
    site.set("/r5", {200, {{"Content-Type", "text/plain"}}, "end"});
    // Entering here puts one more redirect in front of the same chain, which makes six.
    site.set("/r6", redirect_to("/r0"));

    auto options = through(site, {"site.test", "other.test"});
    auto five = fetch_page("http://site.test/r0", options);
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(five->body, "end");
    EXPECT_EQ(five->url, "http://site.test:443/r5");
    ASSERT_EQ(site.requests().size(), 6u);
    EXPECT_EQ(site.requests()[3].header("host"), "other.test");
    // 443 is not the default port of http, so it stays in the Host header. The request still
    // reaches the site, since the table's endpoint supplies the port to connect to.
    EXPECT_EQ(site.requests()[5].header("host"), "site.test:443");

    auto six = fetch_page("http://site.test/r6", options);
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error(), (Failure{502, "too many redirects"}));
}

TEST(ProxyFetch, FailuresOfHopsAndRedirects) {
    FakeSite site;
    site.set("/to-private", redirect_to("http://10.0.0.1/"));
    site.set("/to-ftp", redirect_to("ftp://site.test/file"));
    site.set("/to-port", redirect_to("http://site.test:8080/"));
    site.set("/not-modified", {304, {}, ""});
    site.set("/bad-location", redirect_to("http://[bad/"));
    site.set("/to-elsewhere", redirect_to("https://elsewhere.test/"));
    FetchOptions options;
    options.addresses = testing::network_of(site, {"site.test"});
    // Works on a copy of the table. The names added here resolve but are not admitted, so their
    // addresses go through the guard, while site.test gets past it on loopback because it is
    // admitted.
    auto net = std::make_shared<corvane::http::ResolverTable>(*options.addresses.resolver);
    net->names["corp.test"] = {{boost::asio::ip::make_address("10.0.0.5"), 80}};
    // A public address first: the blocked one behind it still fails the fetch.
    net->names["mixed.test"] = {{boost::asio::ip::make_address("93.184.216.34"), 80},
                                {boost::asio::ip::make_address("192.168.1.1"), 80}};
    // A known name with an empty address list; unknown.test is missing from the table altogether,
    // and the two give different messages.
    net->names["nothing.test"] = {};
    options.addresses.resolver = net;

    struct Case {
        std::string url;
        std::vector<std::string> allow;
        Failure failure;
    };
    // An empty allow list restricts no host. The elsewhere.test row passes the list with its first
    // URL and fails on the redirect target. The corp.test row shows that being on the allowlist
    // does not excuse a blocked address.
    const std::vector<Case> cases = {
        {"http://site.test/to-private", {}, {403, "ip 10.0.0.1 is not allowed"}},
        {"http://site.test/to-ftp", {}, {403, "scheme 'ftp' is not allowed"}},
        {"http://site.test/to-port", {}, {403, "port 8080 is not allowed"}},
        {"http://site.test/not-modified", {}, {502, "redirect without Location header"}},
        {"http://site.test/bad-location", {}, {502, "invalid redirect target: mismatch"}},
        {"http://site.test/to-elsewhere", {"site.test"}, {403, "host 'elsewhere.test' is not in the proxy allowlist"}},
        {"http://corp.test/", {"corp.test"}, {403, "corp.test resolves to a blocked address 10.0.0.5"}},
        {"http://mixed.test/", {}, {403, "mixed.test resolves to a blocked address 192.168.1.1"}},
        {"http://nothing.test/", {}, {502, "no addresses found for nothing.test"}},
        {"http://unknown.test/", {}, {502, "failed to resolve unknown.test: no such host in the test network"}},
        {"http://[::1]/", {}, {403, "ip ::1 is not allowed"}},
        {"http://[::ffff:127.0.0.1]/", {}, {403, "ip ::ffff:127.0.0.1 is not allowed"}},
        {"http://10.1.2.3/", {}, {403, "ip 10.1.2.3 is not allowed"}},
    };
    for (const auto& c : cases) {
        auto got = fetch_page(c.url, options, c.allow);
        // Must be an ASSERT, as there is no error to read below if the fetch succeeded.
        ASSERT_FALSE(got) << c.url;
        EXPECT_EQ(got.error(), c.failure) << c.url;
    }
}

TEST(ProxyFetch, LoopbackAndLinkLocalLiteralsAreRefused) {
    // The server's own policy (no test network): refused before any connection.
    for (const std::string address : {"127.0.0.1", "169.254.169.254", "0.0.0.0"}) {
        auto got = fetch_page("http://" + address + "/", FetchOptions{});
        ASSERT_FALSE(got) << address;
        EXPECT_EQ(got.error(), (Failure{403, "ip " + address + " is not allowed"}));
    }
}

TEST(ProxyFetch, ConnectionFailureNamesTheUrl) {
    auto net = std::make_shared<corvane::http::ResolverTable>();
    // A loopback port nobody listens on.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. It is read before the acceptor closes, and closing
    // it leaves the port without a listener.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto closed = probe.local_endpoint();
    probe.close();
    net->names["down.test"] = {closed};
    FetchOptions options;
    options.addresses.resolver = net;
    // Without this the guard would refuse the loopback address with a 403 before any connection
    // was tried.
    options.addresses.admit_hosts = {"down.test"};
    auto got = fetch_page("http://down.test/x", options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status, 502u);
    // Only the start is compared, because the rest is the text of the connection error.
    EXPECT_TRUE(got.error().message.starts_with("failed to fetch http://down.test/x: ")) << got.error().message;
}

TEST(ProxyFetch, BodiesAreCappedAndDecodedLossily) {
    FakeSite site;
    site.set("/big", {200, {{"Content-Type", "text/plain"}}, std::string(4096, 'x')});
    site.set("/exact", {200, {{"Content-Type", "text/plain"}}, std::string(1024, 'x')});
    // The literal is split because b is a hex digit and would be read as part of the escape \xFF.
    // FF never occurs in UTF-8 and C3 begins a sequence that is cut off here, so each turns into
    // the replacement character EF BF BD.
    site.set("/bytes", {200, {}, "a\xFF" "b\xC3"});
    auto options = through(site);
    // The limit is inclusive: 1024 bytes pass and 4096 fail.
    options.max_body_bytes = 1024;

    auto big = fetch_page("http://site.test/big", options);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), (Failure{502, "Failed to read body: response larger than 1024 bytes"}));
    auto exact = fetch_page("http://site.test/exact", options);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1024u);

    auto bytes = fetch_page("http://site.test/bytes", options);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(bytes->content_type, "text/html");  // none sent
}

}  // namespace
}  // namespace brenlow::proxy
