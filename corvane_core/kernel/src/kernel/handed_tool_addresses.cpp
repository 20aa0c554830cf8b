/*
 * Carries an address policy as JSON text and takes one over from the environment.
 * tool_addresses_text copies a policy into plain strings and ports and writes them;
 * adopt_handed_tool_addresses reads the variable, has read_tool_addresses rebuild the policy, and
 * then puts it into the current tool reach.
 */
#include "corvane/kernel/handed_tool_addresses.hpp"

#include <cstdint>
#include <vector>

#include "corvane/config/readers.hpp"
#include "corvane/config/record.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"

namespace corvane {
namespace {

struct HandedEndpoint {
    std::string address;
    std::uint16_t port = 0;
};

struct HandedAddresses {
    std::vector<std::string> admit_hosts;
    std::vector<HandedEndpoint> own_listeners;
    std::vector<std::string> local_addresses;
    std::string admit_setting;
};

}  // namespace
}  // namespace corvane

namespace corvane::config {

// Stands between two blocks of corvane because a specialisation must be declared in a namespace
// that encloses its template.
template <>
struct Describe<HandedEndpoint> {
    using T = HandedEndpoint;
    static constexpr std::string_view name = "HandedEndpoint";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(address, kRequired),
        CORVANE_FIELD(port, kRequired),
    };
};

template <>
struct Describe<HandedAddresses> {
    using T = HandedAddresses;
    static constexpr std::string_view name = "HandedAddresses";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(admit_hosts),
        CORVANE_FIELD(own_listeners),
        CORVANE_FIELD(local_addresses),
        CORVANE_FIELD(admit_setting),
    };
};

}  // namespace corvane::config

namespace corvane {

namespace asio = boost::asio;

std::string tool_addresses_text(const http::AddressPolicy& policy) {
    HandedAddresses handed;
    handed.admit_hosts = policy.admit_hosts;
    for (const auto& listener : policy.own_listeners)
        handed.own_listeners.push_back({listener.address().to_string(), listener.port()});
    for (const auto& local : policy.local_addresses) handed.local_addresses.push_back(local.to_string());
    handed.admit_setting = policy.admit_setting;
    return config::json_text(handed);
}

// The first entry that does not parse fails the whole text, so a caller never gets part of a
// policy.
Result<http::AddressPolicy, std::string> read_tool_addresses(std::string_view text) {
    auto read = config::read_json_text<HandedAddresses>(text);
    if (!read) return Err{read.error().text()};
    http::AddressPolicy policy;
    for (const auto& host : read->admit_hosts) {
        auto entry = http::parse_host_entry(host);
        if (!entry) return Err{"admit_hosts: not a host or host:port: '" + host + "'"};
        // Keeps the parsed entry's own text, not the string as it was given.
        policy.admit_hosts.push_back(entry->text());
    }
    auto address = [](const std::string& text, std::string_view key) -> Result<asio::ip::address, std::string> {
        // With an error code, make_address reports a bad address here instead of throwing.
        boost::system::error_code ec;
        const auto parsed = asio::ip::make_address(text, ec);
        if (ec) return Err{std::string(key) + ": not an IP address: '" + text + "'"};
        return parsed;
    };
    for (const auto& listener : read->own_listeners) {
        auto parsed = address(listener.address, "own_listeners");
        if (!parsed) return Err{std::move(parsed.error())};
        policy.own_listeners.emplace_back(*parsed, listener.port);
    }
    for (const auto& local : read->local_addresses) {
        auto parsed = address(local, "local_addresses");
        if (!parsed) return Err{std::move(parsed.error())};
        policy.local_addresses.push_back(*parsed);
    }
    policy.admit_setting = std::move(read->admit_setting);
    return policy;
}

// A variable that is unset or empty is no error: the reach stays as it is.
Result<void, std::string> adopt_handed_tool_addresses() {
    const auto text = platform::get_env(kToolAddressesEnv);
    if (!text || text->empty()) return {};
    auto policy = read_tool_addresses(*text);
    if (!policy) return Err{std::string(kToolAddressesEnv) + ": " + policy.error()};
    // Changes a copy and sets it whole once the text was read without error, so the rest of the
    // reach is kept and a bad text leaves it untouched.
    ToolReach reach = *tool_reach();
    reach.addresses = std::move(*policy);
    set_tool_reach(std::move(reach));
    return {};
}

}  // namespace corvane
