/*
 * Checks check_url with a table of addresses and allow lists. Each row gives either the normalised
 * URL or the failure's status and message, and one loop handles both kinds by looking at the
 * status. Nothing is fetched or resolved, so the host names need not exist.
 */
#include <gtest/gtest.h>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy {
namespace {

// An empty allow list admits every host; otherwise the host must equal an entry or be a subdomain
// of one.
struct Case {
    std::string text;
    std::vector<std::string> allow;
    unsigned status;      // 0: accepted
    std::string outcome;  // the failure's message, or the accepted URL
};

// A default port disappears only with its own scheme: 80 goes for http but stays for https. Port
// 99999 fails while parsing with 400, whereas 8080 parses and is refused with 403. The allow list
// matches at a dot, so `news.example.org` passes and `badexample.org` does not. The host is
// lowercased but the entries are not, hence `Example.org` matches nothing.
TEST(ProxyCheckUrl, SchemeHostPortAndAllowList) {
    const std::vector<Case> cases = {
        {"http://example.com/a?b#c", {}, 0, "http://example.com/a?b#c"},
        {"HTTPS://Example.COM", {}, 0, "https://example.com/"},
        {"http://example.com:80/x", {}, 0, "http://example.com/x"},
        {"https://example.com:443/", {}, 0, "https://example.com/"},
        {"https://example.com:80/", {}, 0, "https://example.com:80/"},
        {"http://example.com:443/", {}, 0, "http://example.com:443/"},
        {"http://example.com:0080/", {}, 0, "http://example.com/"},
        {"http://example.com:/", {}, 0, "http://example.com/"},
        {"https://example.com/Москва?q=a b", {}, 0,
         "https://example.com/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0?q=a%20b"},
        {"http://example.com:8080/", {}, 403, "port 8080 is not allowed"},
        {"http://example.com:0/", {}, 403, "port 0 is not allowed"},
        {"https://example.com:8443/", {}, 403, "port 8443 is not allowed"},
        {"http://example.com:99999/", {}, 400, "invalid url: port out of range"},
        {"ftp://example.com/", {}, 403, "scheme 'ftp' is not allowed"},
        {"FILE:///etc/passwd", {}, 403, "scheme 'file' is not allowed"},
        {"javascript:alert(1)", {}, 403, "scheme 'javascript' is not allowed"},
        {"example.com", {}, 400, "invalid url: need more"},
        {"http:/path", {}, 400, "url has no host"},
        {"http://", {}, 400, "url has no host"},
        {"http://exa\tmple.com/", {}, 400, "invalid url: leftover"},
        {"https://news.example.org/", {"example.org"}, 0, "https://news.example.org/"},
        {"https://a.b.example.org/", {"example.org"}, 0, "https://a.b.example.org/"},
        {"https://example.org/", {"example.org"}, 0, "https://example.org/"},
        {"https://badexample.org/", {"example.org"}, 403, "host 'badexample.org' is not in the proxy allowlist"},
        {"https://example.org.evil.test/", {"example.org"}, 403,
         "host 'example.org.evil.test' is not in the proxy allowlist"},
        {"https://EXAMPLE.org/", {"Example.org"}, 403, "host 'example.org' is not in the proxy allowlist"},
        {"https://two.test/", {"one.test", "two.test"}, 0, "https://two.test/"},
        {"ftp://example.org/", {"example.org"}, 403, "scheme 'ftp' is not allowed"},
        {"http://example.org:81/", {"example.org"}, 403, "port 81 is not allowed"},
    };
    for (const auto& c : cases) {
        auto got = check_url(c.text, c.allow);
        if (c.status == 0) {
            // Must stop the test here, because the next line dereferences the result.
            ASSERT_TRUE(got) << c.text << ": " << got.error().message;
            EXPECT_EQ(got->buffer(), c.outcome) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            // Compares status and message in one go, so the wording of a refusal is part of what
            // the test fixes.
            EXPECT_EQ(got.error(), (Failure{c.status, c.outcome})) << c.text;
        }
    }
}

}  // namespace
}  // namespace brenlow::proxy
