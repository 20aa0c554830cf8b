// The tools' address rules handed on to a program another program starts:
// what the text carries, what a broken one says, and taking them up.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "corvane/kernel/handed_tool_addresses.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"
#include "support/test_support.hpp"

using namespace corvane;
namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;

namespace {

// Fills the four fields that the text has to carry, each with more than one form: hosts without a
// port, with a port and as a bracketed IPv6 literal, and endpoints of both address families. A
// form lost on the way then shows in the comparisons.
http::AddressPolicy server_rules() {
    http::AddressPolicy policy;
    policy.admit_hosts = {"127.0.0.1", "example.org:8443", "[::1]:9000"};
    policy.own_listeners = {tcp::endpoint(make_address("127.0.0.1"), 8400), tcp::endpoint(make_address("::"), 8401)};
    policy.local_addresses = {make_address("10.0.0.5"), make_address("fe80::1")};
    policy.admit_setting = "tools.allow_hosts";
    return policy;
}

// Whether a connection to the address literal `host` on `port` may go on.
bool reaches(const http::AddressPolicy& policy, const std::string& host, std::uint16_t port) {
    // The coroutine takes its arguments by value, so its own frame holds them while it is
    // suspended.
    return corvane::testkit::run(
        [](http::AddressPolicy p, std::string h, std::uint16_t n) -> asio::awaitable<bool> {
            auto found = co_await http::checked_endpoint(h, n, p);
            co_return found.ok();
        }(policy, host, port));
}

}  // namespace

TEST(HandedToolAddresses, TheTextCarriesEveryRule) {
    const auto read = read_tool_addresses(tool_addresses_text(server_rules()));
    ASSERT_TRUE(read) << read.error();
    const auto expected = server_rules();
    EXPECT_EQ(read->admit_hosts, expected.admit_hosts);
    EXPECT_EQ(read->own_listeners, expected.own_listeners);
    EXPECT_EQ(read->local_addresses, expected.local_addresses);
    EXPECT_EQ(read->admit_setting, "tools.allow_hosts");
    EXPECT_EQ(read->resolver, nullptr);
    // The server's own port stays out of reach through a host admitted on every port.
    EXPECT_FALSE(reaches(*read, "127.0.0.1", 8400));
    EXPECT_FALSE(reaches(*read, "10.0.0.5", 8401));
    EXPECT_TRUE(reaches(*read, "127.0.0.1", 8500));
    EXPECT_FALSE(reaches(*read, "10.0.0.5", 8500));

    // A policy with nothing in it must still give readable text, and reading it opens nothing:
    // loopback, which got through above by way of `admit_hosts`, is refused here.
    const auto none = read_tool_addresses(tool_addresses_text(http::AddressPolicy{}));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->admit_hosts.empty());
    EXPECT_TRUE(none->own_listeners.empty());
    EXPECT_FALSE(reaches(*none, "127.0.0.1", 8500));
}

TEST(HandedToolAddresses, ABrokenTextSaysWhatIsWrong) {
    // A row with an empty `error` asks for a failure without fixing its wording. Port 70000 is one
    // of these, as it does not fit into 16 bits.
    struct Case {
        const char* text;
        const char* error;  // the start of the failure text
    } cases[] = {
        {R"({"admit_hosts":["http://example.org/"]})", "admit_hosts: not a host or host:port: 'http://example.org/'"},
        {R"({"admit_hosts":[""]})", "admit_hosts: not a host or host:port: ''"},
        {R"({"own_listeners":[{"address":"localhost","port":8400}]})", "own_listeners: not an IP address: 'localhost'"},
        {R"({"local_addresses":["10.0.0"]})", "local_addresses: not an IP address: '10.0.0'"},
        {R"({"own_listeners":[{"address":"127.0.0.1","port":70000}]})", ""},
        {R"({"own_listeners":[{"port":8400}]})", ""},
        {R"({"admit_hosts":"127.0.0.1"})", ""},
        {R"({"admit_everything":true})", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto read = read_tool_addresses(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_FALSE(read.error().empty()) << c.text;
        // Compares only as many characters as the row gives. An empty expectation matches any
        // text, so those rows rest on the check above that some reason is given.
        EXPECT_EQ(read.error().substr(0, std::string(c.error).size()), c.error) << c.text;
    }
}

TEST(HandedToolAddresses, TakenUpFromTheEnvironment) {
    ToolReach defaults = tool_reach_for(config::ServerConfig{}, "config");
    // Copied before the move below hands `defaults` away; the last check needs it.
    const auto config_dir = defaults.files.config_dir;
    ScopedToolReach reach(std::move(defaults));
    platform::ScopedEnv env;

    // An unset variable and an empty one both count as nothing handed on, which is a success. The
    // cast gives the list one element type, since `nullptr` and a literal alone would not deduce
    // one.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        if (unset) env.set(kToolAddressesEnv, unset);
        else env.unset(kToolAddressesEnv);
        ASSERT_TRUE(adopt_handed_tool_addresses());
        EXPECT_TRUE(tool_reach()->addresses.admit_hosts.empty());
    }

    // A text that can't be read fails with the variable's name in front of the reason, and the
    // rules in force stay as they were.
    env.set(kToolAddressesEnv, R"({"own_listeners":[{"address":"nowhere","port":1}]})");
    const auto broken = adopt_handed_tool_addresses();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "CORVANE_TOOL_ADDRESSES: own_listeners: not an IP address: 'nowhere'");
    EXPECT_TRUE(tool_reach()->addresses.own_listeners.empty());

    env.set(kToolAddressesEnv, tool_addresses_text(server_rules()));
    ASSERT_TRUE(adopt_handed_tool_addresses());
    EXPECT_EQ(tool_reach()->addresses.admit_hosts, server_rules().admit_hosts);
    EXPECT_EQ(tool_reach()->addresses.own_listeners, server_rules().own_listeners);
    // Only the addresses come from the starter: the file rules stay.
    EXPECT_EQ(tool_reach()->files.config_dir, config_dir);
}
