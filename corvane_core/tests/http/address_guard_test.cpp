/*
 * Checks the address guard in two layers. The pure functions, which classify an address, read a
 * URL template or parse a host entry, are run over tables of cases. The decisions that need name
 * lookup go through a policy built from an in-memory resolver table, and a fetch or endpoint
 * question folds its result into one string, so the exact refusal text is part of what is tested.
 * The fixture sites answer on loopback, itself a blocked range, so a fetch reaches one only when
 * the policy admits its host, and the site's request log shows what got through.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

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
        {"192.0.0.0", true},        {"192.0.0.1", true},        {"192.0.0.255", true},
        {"192.0.1.0", false},       {"192.0.1.255", false},     {"192.0.2.0", true},
        {"192.0.2.255", true},      {"192.0.3.0", false},       {"192.167.255.255", false},
        {"192.168.0.0", true},      {"192.168.255.255", true},  {"192.169.0.0", false},
        {"198.17.255.255", false},  {"198.18.0.0", true},       {"198.19.255.255", true},
        {"198.20.0.0", false},      {"198.51.99.255", false},   {"198.51.100.0", true},
        {"198.51.100.255", true},   {"198.51.101.0", false},    {"203.0.112.255", false},
        {"203.0.113.0", true},      {"203.0.113.255", true},    {"203.0.114.0", false},
        {"223.255.255.255", false}, {"224.0.0.0", true},        {"239.255.255.255", true},
        {"240.0.0.0", true},        {"255.255.255.255", true},  {"8.8.8.8", false},
        {"::", true},               {"::1", true},              {"::2", true},
        {"::10.0.0.1", true},       {"::8.8.8.8", true},        {"::1:0:0:0", false},
             {"::ffff:10.0.0.1", true},  {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},  {"fbff:ffff::", false},     {"fc00::", true},
        {"fdff:ffff::1", true},     {"fe00::", false},          {"fe7f:ffff::", false},
        {"fe80::", true},           {"febf:ffff::1", true},     {"fec0::", true},
        {"ff00::", true},           {"ff02::1", true},          {"2001:db7:ffff::", false},
        {"2001:db8::", true},       {"2001:db8:ffff::1", true}, {"2001:db9::", false},
        {"2606:4700::1111", false}, {"64:ff9b::a00:1", true},   {"64:ff9b::808:808", false},
        {"64:ff9b::7f00:1", true},  {"64:ff9b::c000:1", true},  {"64:ff9b:1::", true},
        {"64:ff9b:1:ffff::8.8.8.8", true},  {"64:ff9b:2::", false}, {"64:ff9a::", false},
        {"feff:ffff::1", true},     {"::ffff:192.0.0.1", true}, {"2002:7f00:1::", true},
        {"2002:a00:1::1", true},    {"2002:c0a8:101::", true},  {"2002:808:808::1", false},
        {"2002:808:808:ffff::1", false}, {"2001:0:7f00:1::", true}, {"2001:0:808:808::f5ff:fffe", true},
        {"2001:0:808:808::f7f7:f7f7", false}, {"2001:1::", false}, {"2001:0:a9fe:a9fe::", true},
    };
    // A failed row does not stop the loop, so one run lists each wrong address. A mistyped address
    // in the table makes make_address throw and ends the test.
    for (const auto& c : cases)
        EXPECT_EQ(is_blocked_address(boost::asio::ip::make_address(c.address)), c.blocked) << c.address;
}

TEST(AddressGuard, RangesAreNamed) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"127.0.0.1", "loopback"},     {"10.1.2.3", "private"},         {"169.254.169.254", "link-local"},
        {"100.64.0.1", "carrier-NAT"}, {"0.0.0.0", "unspecified"},      {"224.0.0.1", "multicast"},
        {"192.0.2.1", "documentation"}, {"::1", "loopback"},            {"fd00::1", "unique-local"},
        {"fe80::1", "link-local"},     {"::ffff:192.168.0.1", "private"}, {"2001:db8::1", "documentation"},
        {"192.0.0.8", "protocol-assignment"}, {"::a00:1", "IPv4-compatible"}, {"fec0::1", "site-local"},
        {"64:ff9b::7f00:1", "loopback"}, {"64:ff9b:1::a", "NAT64"},     {"2002:a9fe:a9fe::1", "link-local"},
        {"2001:0:a00:1::", "private"}, {"2001:0:808:808::80ff:fffe", "loopback"},
    };
    for (const auto& [address, range] : cases) {
        auto got = blocked_range(ip::make_address(address));
        // Must be an ASSERT: the next line dereferences the result, which is empty for an address
        // that is not blocked.
        ASSERT_TRUE(got) << address;
        EXPECT_EQ(*got, range) << address;
    }
    EXPECT_FALSE(blocked_range(ip::make_address("8.8.8.8")));
}

TEST(AddressGuard, UrlTemplatesThatFixTheirHost) {
    // Leading blanks are accepted, but a backslash does not count as the end of the host, and a
    // text without a scheme or with an empty host fixes nothing.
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
    // Lookups are answered from this table alone, so a name absent from it fails to resolve
    // instead of being asked of a real resolver.
    auto table = std::make_shared<ResolverTable>();
    table->names = std::move(names);
    // The admitted hosts come first and the resolver second. Tests that need a setting name, own
    // listeners or local addresses set those on the returned policy.
    return AddressPolicy{std::move(admit), std::move(table)};
}

// One GET through the guard: "<status> <body>" or "<status> <failure>".
std::string fetch(const std::string& url, const AddressPolicy& policy, bool follow = true) {
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would live in the lambda object, a temporary
    // here.
    return testkit::run([](std::string url, AddressPolicy policy, bool follow) -> boost::asio::awaitable<std::string> {
        ClientOptions options;
        options.follow_redirects = follow;
        const Client client(std::move(options));
        Request request;
        request.url = std::move(url);
        auto sent = co_await send_guarded(client, std::move(request), policy);
        // The word "refused" stands before every error of the send, a failed lookup as well as a
        // blocked address, so a test has to compare the text after it to know which one happened.
        if (!sent) co_return "refused " + sent.error().text();
        auto body = co_await sent->read_all();
        // The space is written even for an empty body, which is why a bare redirect reads as "302
        // " below.
        co_return std::to_string(sent->status) + " " + body;
    }(url, policy, follow));
}

// The site really serves /secret on loopback, so a check that let one of these URLs through would
// show as "200 admin data" and not as some connection error.
TEST(AddressGuard, NamesThatResolveToTheMachineAreRefused) {
    FixtureSite site;
    site.set("/secret", {200, {}, "admin data"});
    const auto port = std::to_string(site.port());
    // Nothing is admitted here. The names cover a plain loopback address, the same address mapped
    // into IPv6, and a link-local one.
    auto policy = policy_of({{"evil.test", {site.endpoint()}},
                             {"mapped.test", {{ip::make_address("::ffff:127.0.0.1"), site.port()}}},
                             {"metadata.test", {{ip::make_address("169.254.169.254"), 80}}}});
    EXPECT_EQ(fetch("http://evil.test:" + port + "/secret", policy),
              "refused evil.test resolves to a blocked address 127.0.0.1 (loopback address)");
    EXPECT_EQ(fetch("http://mapped.test:" + port + "/secret", policy),
              "refused mapped.test resolves to a blocked address ::ffff:127.0.0.1 (loopback address)");
    EXPECT_EQ(fetch("http://metadata.test/latest/meta-data/", policy),
              "refused metadata.test resolves to a blocked address 169.254.169.254 (link-local address)");
    // An address written in the URL gets a different text from a name: "ip ... is not allowed"
    // instead of "resolves to a blocked address".
    EXPECT_EQ(fetch("http://127.0.0.1:" + port + "/secret", policy),
              "refused ip 127.0.0.1 is not allowed (loopback address)");
    // The refusal prints the parsed address, not the URL's spelling: ::ffff:7f00:1 comes back as
    // ::ffff:127.0.0.1.
    EXPECT_EQ(fetch("http://[::ffff:7f00:1]:" + port + "/secret", policy),
              "refused ip ::ffff:127.0.0.1 is not allowed (loopback address)");
    EXPECT_EQ(fetch("file:///etc/passwd", policy), "refused scheme 'file' is not allowed");
    // Localhost names are loopback whatever a resolver says (this table
    // knows none of them), with a final dot too.
    for (const char* host : {"localhost", "localhost.", "LocalHost", "api.localhost.", "x.y.localhost"}) {
        std::string named = host;  // the URL's host, in lower case
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char can hold.
        for (auto& c : named) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(fetch(std::string("http://") + host + ":" + port + "/secret", policy),
                  "refused " + named + " resolves to a blocked address 127.0.0.1 (loopback address)");
    }
    // rfind with position 0 is a starts-with test, which leaves the resolver's own reason open.
    // The name merely ends in "localhost" without a dot before it, so it goes to the resolver like
    // any other.
    EXPECT_EQ(fetch("http://notlocalhost:" + port + "/secret", policy).rfind("refused failed to resolve notlocalhost", 0),
              0u);
    // Must come before the admitted fetch below, which does add a request to the log.
    EXPECT_TRUE(site.requests().empty());
    // Admitted, such a name reaches loopback.
    auto admitted = policy_of({}, {"localhost"});
    // The table is empty, so the loopback address comes from the rule for localhost names, and the
    // port from the URL.
    EXPECT_EQ(fetch("http://localhost:" + port + "/secret", admitted), "200 admin data");
}

// Each hop is checked anew: admitting the first host says nothing about the one its Location
// names, be it an address or a name.
TEST(AddressGuard, RedirectsToTheMachineAreRefusedAtTheHop) {
    FixtureSite site;
    site.set("/secret", {200, {}, "admin data"});
    site.set("/to-loopback", {302, {{"Location", site.url("/secret")}}, ""});
    site.set("/to-name", {307, {{"Location", "http://inside.test:" + std::to_string(site.port()) + "/secret"}}, ""});
    site.set("/to-public", {301, {{"Location", "http://public.test/page"}}, ""});
    // Both names lead to the same site and only public.test is admitted, so the entry alone makes
    // the difference. The URLs below give no port, yet they reach the site, because the table's
    // endpoint brings its port with it.
    auto policy = policy_of({{"public.test", {site.endpoint()}}, {"inside.test", {site.endpoint()}}}, {"public.test"});
    EXPECT_EQ(fetch("http://public.test/to-loopback", policy), "refused ip 127.0.0.1 is not allowed (loopback address)");
    EXPECT_EQ(fetch("http://public.test/to-name", policy),
              "refused inside.test resolves to a blocked address 127.0.0.1 (loopback address)");
    // Not followed, the redirect itself is the answer.
    EXPECT_EQ(fetch("http://public.test/to-loopback", policy, false), "302 ");
    // The log cannot be empty here, since the redirecting pages were fetched; what matters is that
    // no hop went on to the secret.
    for (const auto& request : site.requests()) EXPECT_NE(request.path(), "/secret");
}

TEST(AddressGuard, AdmittedHostsReachTheFake) {
    FixtureSite site;
    site.set("/page", {200, {}, "hello"});
    // A relative Location is resolved against the current URL, so this hop stays on the admitted
    // host and port.
    site.set("/moved", {303, {{"Location", "/page"}}, ""});
    const auto port = std::to_string(site.port());
    const auto none = policy_of({});
    // No resolver is given: an address in the URL needs no lookup.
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

// Follows a POST through two redirects: a 303 turns it into a GET without a body, a 307 repeats it
// as it was. The Authorization header survives only while the host stays the same.
TEST(AddressGuard, RedirectsChangeMethodAndDropCredentialsAcrossHosts) {
    FixtureSite site;
    site.set("/form", {303, {{"Location", "/done"}}, ""});
    site.set("/away", {307, {{"Location", "http://other.test:" + std::to_string(site.port()) + "/done"}}, ""});
    site.set("/done", {200, {}, "ok"});
    // Both names share one site, so a single log holds both hops in order, and the hosts differ by
    // name alone.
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
            // The temporary client lives until the end of this full expression, thus through the
            // whole awaited send. Only the status is read afterwards.
            auto sent = co_await send_guarded(Client(std::move(options)), std::move(request), policy);
            co_return sent ? sent->status : -1;
        }("http://one.test:" + std::to_string(site.port()) + path, policy));
    };
    EXPECT_EQ(send("/form"), 200);
    EXPECT_EQ(send("/away"), 200);
    const auto requests = site.requests();
    // Two requests per send, in order: /form, /done, /away, /done. Indexes 1 and 3 below are
    // therefore the second hops, and the ASSERT keeps them in range.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer t");  // the same host
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].body, "a=1");
    EXPECT_EQ(requests[3].header("authorization"), "");  // another host
}

// An accepted entry is kept in one normal form: the host in lower case, an IPv6 address in
// brackets, the port only if one was given.
TEST(AddressGuard, HostEntries) {
    struct Case {
        const char* text;
        const char* kept;  // nullptr: no entry
    };
    // Ports run from 1 to 65535. Without brackets, a text with several colons is read as a whole
    // IPv6 address, so fe80::1:2:3 has no port 3, and a:b:c, which is no address, is rejected.
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"LocalHost:80", "localhost:80"},
        {"Intranet.Example", "intranet.example"},
        {"::1", "[::1]"},
        {"fe80::1:2:3", "[fe80::1:2:3]"},
        {"[::1]", "[::1]"},
        {"[::1]:8080", "[::1]:8080"},
        {"host:65535", "host:65535"},
        {"host:0", nullptr},
        {"host:65536", nullptr},
        {"host:", nullptr},
        {"host:8a", nullptr},
        {":80", nullptr},
        {"", nullptr},
        {"http://host", nullptr},
        {"host/path", nullptr},
        {"user@host", nullptr},
        {"a b", nullptr},
        {"[::1", nullptr},
        {"[zz]:80", nullptr},
        {"[::1]x", nullptr},
        {"a:b:c", nullptr},
        {"[::1]:80:80", nullptr},
    };
    for (const auto& c : cases) {
        auto entry = parse_host_entry(c.text);
        if (!c.kept) {
            // The streamed message is evaluated only when the check fails, that is when an entry
            // exists, so the dereference is valid.
            EXPECT_FALSE(entry) << c.text << " read as " << entry->text();
            continue;
        }
        ASSERT_TRUE(entry) << c.text;
        EXPECT_EQ(entry->text(), c.kept) << c.text;
    }
}

// The guard's answer for a host and port, asked without connecting.
std::string endpoint_for(std::string host, std::uint16_t port, const AddressPolicy& policy) {
    return testkit::run([](std::string host, std::uint16_t port, AddressPolicy policy) -> boost::asio::awaitable<std::string> {
        auto endpoint = co_await checked_endpoint(host, port, policy);
        if (!endpoint) co_return "refused " + endpoint.error().text();
        std::ostringstream out;
        // The endpoint's stream output puts an IPv6 address in brackets, so ::1 with port 8080
        // reads "[::1]:8080".
        out << *endpoint;
        co_return out.str();
    }(std::move(host), port, policy));
}

TEST(AddressGuard, AddressesThatLeadToRefusedIpv4AreRefusedToo) {
    // Asked of the guard only: none of these may be connected to.
    const auto none = policy_of({});
    EXPECT_EQ(endpoint_for("[2002:7f00:1::1]", 80, none), "refused ip 2002:7f00:1::1 is not allowed (loopback address)");
    EXPECT_EQ(endpoint_for("[64:ff9b::a9fe:a9fe]", 80, none),
              "refused ip 64:ff9b::a9fe:a9fe is not allowed (link-local address)");
    EXPECT_EQ(endpoint_for("[2001:0:808:808::80ff:fffe]", 80, none),
              "refused ip 2001:0:808:808::80ff:fffe is not allowed (loopback address)");
    EXPECT_EQ(endpoint_for("[::7f00:1]", 80, none), "refused ip ::127.0.0.1 is not allowed (IPv4-compatible address)");
    EXPECT_EQ(endpoint_for("[fec0::1]", 80, none), "refused ip fec0::1 is not allowed (site-local address)");
    EXPECT_EQ(endpoint_for("192.0.0.170", 80, none), "refused ip 192.0.0.170 is not allowed (protocol-assignment address)");
    // An address that came from a lookup is unwrapped in the same way as one written in the URL.
    auto named = policy_of({{"six.test", {{ip::make_address("64:ff9b::7f00:1"), 80}}}});
    EXPECT_EQ(endpoint_for("six.test", 80, named),
              "refused six.test resolves to a blocked address 64:ff9b::7f00:1 (loopback address)");
    EXPECT_EQ(endpoint_for("[2002:808:808::1]", 443, none), "[2002:808:808::1]:443");
}

TEST(AddressGuard, RefusalsNameTheSettingThatAdmits) {
    auto policy = policy_of({{"evil.test", {{ip::make_address("127.0.0.1"), 80}}}});
    // When set, this name is added after the range in the refusal; the other tests leave it unset
    // and expect the range alone.
    policy.admit_setting = "tools.allow_hosts";
    EXPECT_EQ(endpoint_for("127.0.0.1", 80, policy),
              "refused ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)");
    EXPECT_EQ(endpoint_for("evil.test", 80, policy),
              "refused evil.test resolves to a blocked address 127.0.0.1 (loopback address; admit it with "
              "tools.allow_hosts)");
}

TEST(AddressGuard, EntriesWithAPortAdmitThatPortAlone) {
    FixtureSite site;
    FixtureSite other;
    site.set("/page", {200, {}, "hello"});
    other.set("/page", {200, {}, "other"});
    const auto port = std::to_string(site.port());
    const AddressPolicy one_port{{"127.0.0.1:" + port}, nullptr};
    EXPECT_EQ(fetch(site.url("/page"), one_port), "200 hello");
    EXPECT_EQ(fetch(other.url("/page"), one_port), "refused ip 127.0.0.1 is not allowed (loopback address)");
    EXPECT_TRUE(other.requests().empty());
    // Subdomains come with a named host, on its port only.
    auto named = policy_of({{"a.fake.test", {site.endpoint()}}, {"b.fake.test", {other.endpoint()}}},
                           {"fake.test:" + port, "b.fake.test:1"});
    EXPECT_EQ(fetch("http://a.fake.test:" + port + "/page", named), "200 hello");
    EXPECT_EQ(endpoint_for("b.fake.test", other.port(), named),
              "refused b.fake.test resolves to a blocked address 127.0.0.1 (loopback address)");
    // Nothing needs to listen on these ports, as the question ends before any connection.
    EXPECT_EQ(endpoint_for("[::1]", 8080, AddressPolicy{{"[::1]:8080"}, nullptr}), "[::1]:8080");
    EXPECT_EQ(endpoint_for("[::1]", 8081, AddressPolicy{{"[::1]:8080"}, nullptr}),
              "refused ip ::1 is not allowed (loopback address)");
}

// The server's own listening address has a stricter rule than the blocked ranges: a host entry
// without a port, or one of a parent domain, opens loopback but not the listener.
TEST(AddressGuard, TheServersOwnListenerNeedsAnEntryOfExactlyItsHostAndPort) {
    FixtureSite server;  // stands for the server's own API
    server.set("/v1/sessions", {200, {}, "every user's sessions"});
    const std::uint16_t port = server.port();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    // Builds the same names and listener for each check, so that only the admitted entries vary.
    auto with = [&](std::vector<std::string> admit) {
        auto policy = policy_of({{"localhost", {server.endpoint()}}, {"sub.localhost", {server.endpoint()}}},
                                std::move(admit));
        policy.own_listeners = {server.endpoint()};
        policy.admit_setting = "tools.allow_hosts";
        return policy;
    };
    const std::string refusal = "refused " + own + " is this server's own listening address (only an entry of exactly " +
                                own + " in tools.allow_hosts admits it)";
    EXPECT_EQ(endpoint_for("127.0.0.1", port, with({"127.0.0.1"})), refusal);
    // For a name, the refusal asks for an entry of the name and port the caller used, not of the
    // address it leads to.
    EXPECT_EQ(endpoint_for("localhost", port, with({"localhost"})),
              "refused localhost:" + std::to_string(port) + " leads to this server's own listening address " + own +
                  " (only an entry of exactly localhost:" + std::to_string(port) + " in tools.allow_hosts admits it)");
    // An entry of the parent name does not name this host exactly.
    EXPECT_EQ(endpoint_for("sub.localhost", port, with({"localhost:" + std::to_string(port)})).rfind(
                  "refused sub.localhost:", 0),
              0u);
    EXPECT_EQ(fetch(server.url("/v1/sessions"), with({own})), "200 every user's sessions");
    EXPECT_EQ(fetch("http://localhost:" + std::to_string(port) + "/v1/sessions", with({"localhost:" + std::to_string(port)})),
              "200 every user's sessions");
    // Only the two admitted fetches count; the endpoint questions above never connect.
    EXPECT_EQ(server.requests().size(), 2u);
    // Another port of an admitted host is not the listener.
    EXPECT_EQ(endpoint_for("127.0.0.1", 9, with({"127.0.0.1"})), "127.0.0.1:9");

    // A listener on every address: reached through loopback and the
    // machine's own addresses, IPv4 ones through an IPv6 listener too.
    auto every = policy_of({{"me.test", {{ip::make_address("203.0.113.7"), 3000}}},
                            {"mapped.test", {{ip::make_address("::ffff:203.0.113.7"), 3000}}}},
                           {"127.0.0.2", "me.test", "mapped.test", "[::1]", "0.0.0.0"});
    every.own_listeners = {{ip::make_address("::"), 3000}};
    every.local_addresses = {ip::make_address("203.0.113.7")};
    for (const char* host : {"127.0.0.2", "me.test", "mapped.test", "[::1]", "0.0.0.0"})
        EXPECT_NE(endpoint_for(host, 3000, every).find("this server's own listening address"), std::string::npos) << host;
    EXPECT_EQ(endpoint_for("127.0.0.2", 3001, every), "127.0.0.2:3001");
    every.own_listeners = {{ip::make_address("0.0.0.0"), 3000}};
    EXPECT_EQ(endpoint_for("[::1]", 3000, every), "[::1]:3000");  // an IPv4 listener takes no IPv6
    EXPECT_NE(endpoint_for("127.0.0.2", 3000, every).find("own listening address"), std::string::npos);
}

// Tests the table itself: a changing name gives its next answer at each lookup and then stays at
// the last one, as a name does that is public when first asked and loopback later.
TEST(AddressGuard, ChangingNamesAnswerInTurn) {
    ResolverTable table;
    const ip::tcp::endpoint first{ip::make_address("8.8.8.8"), 80};
    const ip::tcp::endpoint second{ip::make_address("127.0.0.1"), 80};
    table.changing["rebind.test"] = {{first}, {second}};
    table.names["fixed.test"] = {first};
    EXPECT_EQ(table.look_up("rebind.test"), ResolverTable::Endpoints{first});
    EXPECT_EQ(table.look_up("rebind.test"), ResolverTable::Endpoints{second});
    EXPECT_EQ(table.look_up("rebind.test"), ResolverTable::Endpoints{second});
    EXPECT_EQ(table.look_up("fixed.test"), ResolverTable::Endpoints{first});
    EXPECT_FALSE(table.look_up("other.test"));
}

}  // namespace
}  // namespace corvane::http
