// Who a request comes from: the peer, or the client a trusted proxy names in
// X-Forwarded-For; and when a request may count as a client on this machine.
#include <gtest/gtest.h>

#include "brenlow/listener/client_address.hpp"

namespace brenlow::listener {
namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Builds a GET request carrying the given headers and a connection from the given peer, then hands
// both to client_address, so each test states only what differs. Without the last argument the
// connection is plain, which means a true tls in the result can then come only from a header.
ClientAddress client_of(const std::string& peer, const HeaderPairs& headers, const TrustedProxies& proxies,
                        bool tls = false) {
    HttpRequest request{http::verb::get, "/", 11};
    // insert adds a field beside one of the same name, where set would replace it. The case with
    // two X-Forwarded-For headers needs both to reach client_address.
    for (const auto& [name, value] : headers) request.insert(name, value);
    ConnectionInfo connection;
    // make_address throws on text it cannot read, so a mistyped peer fails the test instead of
    // passing as some other address. The port is arbitrary, as no test looks at it.
    connection.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(peer), 40000);
    connection.tls = tls;
    return client_address(request, connection, proxies);
}

TrustedProxies proxies(std::vector<std::string> entries) { return TrustedProxies(entries); }

}  // namespace

// The whole text must be one address or range: a leading blank, trailing characters, a missing or
// negative prefix length, a zone suffix or a host name makes parse_address_range return nothing.
TEST(AddressRange, ReadsAddressesAndCidrRanges) {
    // Rows with reads set to false leave both lists empty, since there is no range to ask.
    struct Case {
        const char* text;
        bool reads;
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    };
    const Case cases[] = {
        {"127.0.0.1", true, {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
        {"10.0.0.0/8", true, {"10.1.2.3", "10.255.255.255"}, {"11.0.0.1", "9.255.255.255"}},
        {"10.1.2.3/8", true, {"10.9.9.9"}, {"11.0.0.0"}},  // the bits past the prefix do not count
        {"192.0.2.128/25", true, {"192.0.2.200"}, {"192.0.2.127"}},
        {"0.0.0.0/0", true, {"203.0.113.1", "::ffff:1.2.3.4"}, {"2001:db8::1"}},
        {"::1", true, {"::1"}, {"127.0.0.1", "::2"}},
        {"2001:db8::/32", true, {"2001:db8:ffff::1"}, {"2001:db9::1"}},
        {"fd00::/7", true, {"fc00::1", "fdff::1"}, {"fe00::1"}},
        {"10.0.0.0/33", false, {}, {}},
        {"::/129", false, {}, {}},
        {"10.0.0.0/", false, {}, {}},
        {"10.0.0.0/-1", false, {}, {}},
        {"10.0.0.0/8x", false, {}, {}},
        {"proxy.example", false, {}, {}},
        {" 10.0.0.1", false, {}, {}},
        {"", false, {}, {}},
        {"fe80::1%eth0", false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto range = parse_address_range(c.text);
        // A mismatch ends the test here, so past this line an empty range is one the row expected,
        // and the loops below never dereference a missing value.
        ASSERT_EQ(range.has_value(), c.reads) << c.text;
        if (!range) continue;
        for (const char* a : c.inside) EXPECT_TRUE(range->contains(boost::asio::ip::make_address(a))) << c.text << " " << a;
        for (const char* a : c.outside) EXPECT_FALSE(range->contains(boost::asio::ip::make_address(a))) << c.text << " " << a;
    }
}

TEST(ClientAddress, TheClientOfARequest) {
    const auto local_proxy = proxies({"127.0.0.1", "::1"});
    const auto chain = proxies({"127.0.0.1", "10.0.0.0/8"});
    const TrustedProxies none;
    // trusted points at one of the three sets above, which outlive the table, so rows share them
    // without copies.
    struct Case {
        const char* name;
        const char* peer;
        HeaderPairs headers;
        const TrustedProxies* trusted;
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        // No proxy trusted (the default): the peer, whatever the headers say.
        {"a local client", "127.0.0.1", {}, &none, "127.0.0.1", true},
        {"a remote client", "203.0.113.9", {}, &none, "203.0.113.9", false},
        {"mapped loopback", "::ffff:127.0.0.1", {}, &none, "127.0.0.1", true},
        {"v6 loopback", "::1", {}, &none, "::1", true},
        {"forwarded from an untrusted proxy: the peer, no loopback", "127.0.0.1",
         {{"X-Forwarded-For", "127.0.0.1"}}, &none, "127.0.0.1", false},
        {"any forwarding header puts loopback in doubt", "127.0.0.1", {{"X-Real-IP", "127.0.0.1"}}, &none,
         "127.0.0.1", false},
        {"Forwarded too", "127.0.0.1", {{"Forwarded", "for=127.0.0.1"}}, &none, "127.0.0.1", false},
        {"and X-Forwarded-Proto", "127.0.0.1", {{"X-Forwarded-Proto", "https"}}, &none, "127.0.0.1", false},
        {"a remote peer's header changes nothing", "203.0.113.9", {{"X-Forwarded-For", "198.51.100.1"}}, &none,
         "203.0.113.9", false},
        // A trusted proxy: the right-most address that is no trusted proxy.
        {"the proxy's client", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, &local_proxy, "203.0.113.7", false},
        {"what the client claimed stays left of it", "127.0.0.1", {{"X-Forwarded-For", "127.0.0.1, 203.0.113.7"}},
         &local_proxy, "203.0.113.7", false},
        {"a local client through the proxy", "127.0.0.1", {{"X-Forwarded-For", "127.0.0.1"}}, &local_proxy,
         "127.0.0.1", true},
        {"every entry trusted: the left-most", "127.0.0.1", {{"X-Forwarded-For", "::1, 127.0.0.1"}}, &local_proxy,
         "::1", true},
        {"a chain of trusted proxies", "10.0.0.2", {{"X-Forwarded-For", "198.51.100.4, 10.0.0.9, 10.0.0.3"}}, &chain,
         "198.51.100.4", false},
        {"several headers are one list, in order", "10.0.0.2",
         {{"X-Forwarded-For", "198.51.100.4"}, {"X-Forwarded-For", "203.0.113.5, 10.0.0.3"}}, &chain, "203.0.113.5",
         false},
        {"ports and brackets", "127.0.0.1", {{"X-Forwarded-For", "[2001:db8::5]:4711"}}, &local_proxy, "2001:db8::5",
         false},
        {"an IPv4 port", "127.0.0.1", {{"X-Forwarded-For", "198.51.100.8:4711"}}, &local_proxy, "198.51.100.8",
         false},
        {"a mapped client is its IPv4 form", "127.0.0.1", {{"X-Forwarded-For", "::ffff:198.51.100.8"}}, &local_proxy,
         "198.51.100.8", false},
        {"empty elements are skipped", "127.0.0.1", {{"X-Forwarded-For", " ,198.51.100.8 , "}}, &local_proxy,
         "198.51.100.8", false},
        {"the trusted proxy's own request", "127.0.0.1", {}, &local_proxy, "127.0.0.1", true},
        // What cannot be read names nobody: the proxy, never a loopback client.
        {"an entry that is no address", "127.0.0.1", {{"X-Forwarded-For", "unknown, 127.0.0.1"}}, &local_proxy,
         "127.0.0.1", false},
        {"a host name", "127.0.0.1", {{"X-Forwarded-For", "localhost"}}, &local_proxy, "127.0.0.1", false},
        {"only X-Real-IP, which is not read", "127.0.0.1", {{"X-Real-IP", "127.0.0.1"}}, &local_proxy, "127.0.0.1",
         false},
        {"only Forwarded, which is not read", "127.0.0.1", {{"Forwarded", "for=127.0.0.1"}}, &local_proxy,
         "127.0.0.1", false},
        {"an empty header", "127.0.0.1", {{"X-Forwarded-For", ""}}, &local_proxy, "127.0.0.1", false},
        {"bytes past ASCII", "127.0.0.1", {{"X-Forwarded-For", "127.0.0.1\xc3\xa9"}}, &local_proxy, "127.0.0.1",
         false},
        {"a peer outside the trusted ranges", "192.0.2.1", {{"X-Forwarded-For", "127.0.0.1"}}, &local_proxy,
         "192.0.2.1", false},
    };
    for (const auto& c : cases) {
        const auto client = client_of(c.peer, c.headers, *c.trusted);
        // Every row has a peer, so the client is known even when its headers cannot be read.
        EXPECT_TRUE(client.known) << c.name;
        EXPECT_EQ(client.address.to_string(), c.address) << c.name;
        EXPECT_EQ(client.loopback, c.loopback) << c.name;
    }
}

TEST(ClientAddress, AChainPastTheBoundNamesNobody) {
    std::string many;
    for (std::size_t i = 0; i < kMaxForwardedHops; ++i) many += (many.empty() ? "" : ", ") + std::string("10.0.0.1");
    // The entries must be trusted too, or the walk would stop at the right-most one and never come
    // near the bound.
    const auto chain = proxies({"127.0.0.1", "10.0.0.0/8"});
    // Within the bound, every entry trusted: the left-most.
    EXPECT_EQ(client_of("127.0.0.1", {{"X-Forwarded-For", many}}, chain).address.to_string(), "10.0.0.1");
    const auto past = client_of("127.0.0.1", {{"X-Forwarded-For", "198.51.100.1, " + many}}, chain);
    EXPECT_EQ(past.address.to_string(), "127.0.0.1");
    EXPECT_FALSE(past.loopback);
}

TEST(ClientAddress, TlsDirectOrFromATrustedProxy) {
    const auto local_proxy = proxies({"127.0.0.1"});
    const TrustedProxies none;
    EXPECT_TRUE(client_of("203.0.113.9", {}, none, true).tls);
    EXPECT_FALSE(client_of("203.0.113.9", {}, none).tls);
    // The peer is loopback but not in the trusted set, so its claim of https does not count.
    EXPECT_FALSE(client_of("127.0.0.1", {{"X-Forwarded-Proto", "https"}}, none).tls);
    EXPECT_TRUE(client_of("127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}},
                          local_proxy)
                    .tls);
    // The scheme is compared without regard to case, and it counts without an X-Forwarded-For
    // beside it.
    EXPECT_TRUE(client_of("127.0.0.1", {{"X-Forwarded-Proto", "HTTPS"}}, local_proxy).tls);
    EXPECT_FALSE(client_of("127.0.0.1", {{"X-Forwarded-Proto", "http"}}, local_proxy).tls);
    EXPECT_FALSE(client_of("192.0.2.1", {{"X-Forwarded-Proto", "https"}}, local_proxy).tls);
    // Over TLS from the proxy itself it stays TLS whatever the proxy says.
    EXPECT_TRUE(client_of("127.0.0.1", {{"X-Forwarded-Proto", "http"}}, local_proxy, true).tls);
}

// Calls client_address directly because client_of always sets a peer.
TEST(ClientAddress, ARequestWithoutAPeer) {
    HttpRequest request{http::verb::get, "/", 11};
    const auto client = client_address(request, ConnectionInfo{}, TrustedProxies{});
    EXPECT_FALSE(client.known);
    // A client nobody can name must not pass for one on this machine.
    EXPECT_FALSE(client.loopback);
}

}  // namespace brenlow::listener
