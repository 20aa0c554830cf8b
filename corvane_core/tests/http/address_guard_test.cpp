#include <gtest/gtest.h>

#include "corvane/http/address_guard.hpp"
#include "corvane/http/web_url.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

namespace corvane::http {
namespace {

namespace ip = boost::asio::ip;
using testkit::FixtureSite;
using testkit::SiteReply;

TEST(AddressGuard, RangeBoundariesAndSpecialForms) {
    struct Case {
        const char* address;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"0.0.0.0", true},          {"0.255.255.255", true},    {"1.0.0.0", false},
        {"9.255.255.255", false},   {"10.0.0.0", true},         {"10.255.255.255", true},
        {"11.0.0.0", false},        {"100.63.255.255", false},  {"100.64.0.0", true},
        {"100.127.255.255", true},  {"100.128.0.0", false},     {"126.255.255.255", false},
        {"127.0.0.0", true},        {"127.0.0.1", true},        {"127.255.255.255", true},
        {"128.0.0.0", false},       {"169.253.255.255", false}, {"169.254.0.0", true},
        {"169.254.169.254", true},  {"169.255.0.0", false},     {"172.15.255.255", false},
        {"172.16.0.0", true},       {"172.31.255.255", true},   {"172.32.0.0", false},
        {"192.0.0.1", false},       {"192.0.1.255", false},     {"192.0.2.0", true},
        {"192.0.2.255", true},      {"192.0.3.0", false},       {"192.167.255.255", false},
        {"192.168.0.0", true},      {"192.168.255.255", true},  {"192.169.0.0", false},
        {"198.17.255.255", false},  {"198.18.0.0", true},       {"198.19.255.255", true},
        {"198.20.0.0", false},      {"198.51.99.255", false},   {"198.51.100.0", true},
        {"198.51.100.255", true},   {"198.51.101.0", false},    {"203.0.112.255", false},
        {"203.0.113.0", true},      {"203.0.113.255", true},    {"203.0.114.0", false},
        {"223.255.255.255", false}, {"224.0.0.0", true},        {"239.255.255.255", true},
        {"240.0.0.0", true},        {"255.255.255.255", true},  {"8.8.8.8", false},
        {"::", true},               {"::1", true},              {"::2", false},
        {"::10.0.0.1", false},      {"::ffff:10.0.0.1", true},  {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},  {"fbff:ffff::", false},     {"fc00::", true},
        {"fdff:ffff::1", true},     {"fe00::", false},          {"fe7f:ffff::", false},
        {"fe80::", true},           {"febf:ffff::1", true},     {"fec0::", false},
        {"ff00::", true},           {"ff02::1", true},          {"2001:db7:ffff::", false},
        {"2001:db8::", true},       {"2001:db8:ffff::1", true}, {"2001:db9::", false},
        {"2606:4700::1111", false}, {"64:ff9b::a00:1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_blocked_address(boost::asio::ip::make_address(c.address)), c.blocked) << c.address;
}

TEST(AddressGuard, RangesAreNamed) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"127.0.0.1", "loopback"},     {"10.1.2.3", "private"},         {"169.254.169.254", "link-local"},
        {"100.64.0.1", "carrier-NAT"}, {"0.0.0.0", "unspecified"},      {"224.0.0.1", "multicast"},
        {"192.0.2.1", "documentation"}, {"::1", "loopback"},            {"fd00::1", "unique-local"},
        {"fe80::1", "link-local"},     {"::ffff:192.168.0.1", "private"}, {"2001:db8::1", "documentation"},
    };
    for (const auto& [address, range] : cases) {
        auto got = blocked_range(ip::make_address(address));
        ASSERT_TRUE(got) << address;
        EXPECT_EQ(*got, range) << address;
    }
    EXPECT_FALSE(blocked_range(ip::make_address("8.8.8.8")));
}

TEST(AddressGuard, UrlTemplatesThatFixTheirHost) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://api.example.com/search?q={{ input.q }}", true},
        {"https://api.example.com", true},
        {"  http://api.example.com:8080/{{ input.path }}", true},
        {"https://api.example.com?{{ input.q }}", true},
        {"{{ input.url }}", false},
        {"https://{{ input.host }}/x", false},
        {"https://api.example.com{{ input.rest }}", false},
        {"https://api.example.com:{{ input.port }}/", false},
        {"https://user@{% if input.a %}a{% endif %}.example.com/", false},
        {"{{ input.scheme }}://api.example.com/", false},
        {"https://api.example.com\\{{ input.x }}", false},
        {"/relative/{{ input.x }}", false},
        {"https:///{{ input.x }}", false},
        {"", false},
    };
    for (const auto& [text, fixed] : cases) EXPECT_EQ(url_template_fixes_host(text), fixed) << text;
}

// The policy of a test: names from the table, the hosts given admitted.
AddressPolicy policy_of(std::map<std::string, std::vector<ip::tcp::endpoint>> names,
                        std::vector<std::string> admit = {}) {
    auto table = std::make_shared<ResolverTable>();
    table->names = std::move(names);
    return AddressPolicy{std::move(admit), std::move(table)};
}

// One GET through the guard: "<status> <body>" or "<status> <failure>".
std::string fetch(const std::string& url, const AddressPolicy& policy, bool follow = true) {
    return testkit::run([](std::string url, AddressPolicy policy, bool follow) -> boost::asio::awaitable<std::string> {
        ClientOptions options;
        options.follow_redirects = follow;
        const Client client(std::move(options));
        Request request;
        request.url = std::move(url);
        auto sent = co_await send_guarded(client, std::move(request), policy);
        if (!sent) co_return "refused " + sent.error().text();
        auto body = co_await sent->read_all();
        co_return std::to_string(sent->status) + " " + body;
    }(url, policy, follow));
}

TEST(AddressGuard, NamesThatResolveToTheMachineAreRefused) {
    FixtureSite site;
    site.set("/secret", {200, {}, "admin data"});
    const auto port = std::to_string(site.port());
    auto policy = policy_of({{"evil.test", {site.endpoint()}},
                             {"mapped.test", {{ip::make_address("::ffff:127.0.0.1"), site.port()}}},
                             {"metadata.test", {{ip::make_address("169.254.169.254"), 80}}}});
    EXPECT_EQ(fetch("http://evil.test:" + port + "/secret", policy),
              "refused evil.test resolves to a blocked address 127.0.0.1 (loopback address)");
    EXPECT_EQ(fetch("http://mapped.test:" + port + "/secret", policy),
              "refused mapped.test resolves to a blocked address ::ffff:127.0.0.1 (loopback address)");
    EXPECT_EQ(fetch("http://metadata.test/latest/meta-data/", policy),
              "refused metadata.test resolves to a blocked address 169.254.169.254 (link-local address)");
    EXPECT_EQ(fetch("http://127.0.0.1:" + port + "/secret", policy),
              "refused ip 127.0.0.1 is not allowed (loopback address)");
    EXPECT_EQ(fetch("http://[::ffff:7f00:1]:" + port + "/secret", policy),
              "refused ip ::ffff:127.0.0.1 is not allowed (loopback address)");
    EXPECT_EQ(fetch("file:///etc/passwd", policy), "refused scheme 'file' is not allowed");
    EXPECT_TRUE(site.requests().empty());
}

TEST(AddressGuard, RedirectsToTheMachineAreRefusedAtTheHop) {
    FixtureSite site;
    site.set("/secret", {200, {}, "admin data"});
    site.set("/to-loopback", {302, {{"Location", site.url("/secret")}}, ""});
    site.set("/to-name", {307, {{"Location", "http://inside.test:" + std::to_string(site.port()) + "/secret"}}, ""});
    site.set("/to-public", {301, {{"Location", "http://public.test/page"}}, ""});
    auto policy = policy_of({{"public.test", {site.endpoint()}}, {"inside.test", {site.endpoint()}}}, {"public.test"});
    EXPECT_EQ(fetch("http://public.test/to-loopback", policy), "refused ip 127.0.0.1 is not allowed (loopback address)");
    EXPECT_EQ(fetch("http://public.test/to-name", policy),
              "refused inside.test resolves to a blocked address 127.0.0.1 (loopback address)");
    // Not followed, the redirect itself is the answer.
    EXPECT_EQ(fetch("http://public.test/to-loopback", policy, false), "302 ");
    for (const auto& request : site.requests()) EXPECT_NE(request.path(), "/secret");
}

TEST(AddressGuard, AdmittedHostsReachTheFake) {
    FixtureSite site;
    site.set("/page", {200, {}, "hello"});
    site.set("/moved", {303, {{"Location", "/page"}}, ""});
    const auto port = std::to_string(site.port());
    const auto none = policy_of({});
    EXPECT_EQ(fetch("http://127.0.0.1:" + port + "/moved", AddressPolicy{{"127.0.0.1"}, nullptr}), "200 hello");
    EXPECT_EQ(fetch("http://fake.test:" + port + "/page", policy_of({{"fake.test", {site.endpoint()}}}, {"fake.test"})),
              "200 hello");
    // A pattern admits its subdomains, not a name that merely ends alike.
    auto table = policy_of({{"a.fake.test", {site.endpoint()}}, {"notfake.test", {site.endpoint()}}}, {"fake.test"});
    EXPECT_EQ(fetch("http://a.fake.test:" + port + "/page", table), "200 hello");
    EXPECT_EQ(fetch("http://notfake.test:" + port + "/page", table),
              "refused notfake.test resolves to a blocked address 127.0.0.1 (loopback address)");
    EXPECT_EQ(fetch("http://unknown.test/", none),
              "refused failed to resolve unknown.test: no such host in the test network");
}

TEST(AddressGuard, RedirectsChangeMethodAndDropCredentialsAcrossHosts) {
    FixtureSite site;
    site.set("/form", {303, {{"Location", "/done"}}, ""});
    site.set("/away", {307, {{"Location", "http://other.test:" + std::to_string(site.port()) + "/done"}}, ""});
    site.set("/done", {200, {}, "ok"});
    auto policy = policy_of({{"one.test", {site.endpoint()}}, {"other.test", {site.endpoint()}}},
                            {"one.test", "other.test"});
    auto send = [&](std::string path) {
        return testkit::run([](std::string url, AddressPolicy policy) -> boost::asio::awaitable<int> {
            ClientOptions options;
            options.follow_redirects = true;
            Request request;
            request.method = "POST";
            request.url = std::move(url);
            request.body = "a=1";
            request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/x-www-form-urlencoded"}};
            auto sent = co_await send_guarded(Client(std::move(options)), std::move(request), policy);
            co_return sent ? sent->status : -1;
        }("http://one.test:" + std::to_string(site.port()) + path, policy));
    };
    EXPECT_EQ(send("/form"), 200);
    EXPECT_EQ(send("/away"), 200);
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t");  // the same host
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].body, "a=1");
    EXPECT_EQ(requests[3].header("authorization"), "");  // another host
}

}  // namespace
}  // namespace corvane::http
