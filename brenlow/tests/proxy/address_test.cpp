/*
 * Pins down which IPv4 and IPv6 addresses the proxy's guard refuses. A table pairs each address
 * with the expected verdict, and one loop parses the text and asks is_blocked_ip. Nothing is
 * resolved or connected to, so a failure points at the range checks alone.
 */
#include <gtest/gtest.h>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy {
namespace {

TEST(ProxyBlockedAddresses, RangeBoundariesAndSpecialForms) {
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
    // make_address throws on text it cannot parse, so a mistyped row fails the test instead of
    // passing unnoticed.
    for (const auto& c : cases)
        EXPECT_EQ(is_blocked_ip(boost::asio::ip::make_address(c.address)), c.blocked) << c.address;
}

}  // namespace
}  // namespace brenlow::proxy
