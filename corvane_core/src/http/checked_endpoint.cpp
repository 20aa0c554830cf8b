// The one endpoint a connection to a host someone else chose may use: the
// host resolved and every address it resolves to checked.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/http/address_guard.hpp"

namespace corvane::http {
namespace {

namespace ip = boost::asio::ip;
using ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

// An address written as a URL's host: a dotted IPv4 address, or an IPv6
// address in brackets.
std::optional<ip::address> address_literal(std::string_view host) {
    // With an error code the parsers do not throw, so text that is no address simply yields
    // nothing and is later resolved as a name.
    boost::system::error_code ec;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return std::nullopt;
        return ip::address(v6);
    }
    // An IPv6 address without brackets fails here and is then treated as a name.
    auto v4 = ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return ip::address(v4);
}

boost::asio::awaitable<Result<Endpoints>> resolve(const std::string& host, std::uint16_t port,
                                                  const ResolverTable* table) {
    // A table replaces DNS completely: an unknown name is an error with no fallback, and the
    // endpoints come back as stored, without regard to port.
    if (table) {
        auto it = table->names.find(host);
        if (it == table->names.end()) co_return Err{std::string("no such host in the test network")};
        co_return it->second;
    }
    tcp::resolver resolver(co_await boost::asio::this_coro::executor);
    // as_tuple delivers a failed lookup as a value instead of an exception, so it can be returned
    // as an error.
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), token);
    if (ec) co_return Err{ec.message()};
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

FetchFailure refused(std::string message, std::string_view range) {
    return FetchFailure{403, std::move(message), std::string(range)};
}

}  // namespace

// Returns an endpoint rather than a name, so that the caller can connect to the very address that
// was checked; a second lookup could give a different one.
boost::asio::awaitable<Result<tcp::endpoint, FetchFailure>> checked_endpoint(std::string_view host_text,
                                                                            std::uint16_t port,
                                                                            const AddressPolicy& policy) {
    const std::string host(host_text);
    // An admitted host skips the range checks for literals and names alike, but a name must still
    // resolve.
    const bool admitted = host_matches(host, policy.admit_hosts);
    if (auto literal = address_literal(host)) {
        if (!admitted)
            if (auto range = blocked_range(*literal))
                co_return Err{refused("ip " + literal->to_string() + " is not allowed", *range)};
        co_return tcp::endpoint(*literal, port);
    }
    auto resolved = co_await resolve(host, port, policy.resolver.get());
    if (!resolved) co_return Err{FetchFailure{502, "failed to resolve " + host + ": " + resolved.error(), {}}};
    // Also guards the front() at the end, which needs at least one entry.
    if (resolved->empty()) co_return Err{FetchFailure{502, "no addresses found for " + host, {}}};
    if (!admitted) {
        for (const auto& endpoint : *resolved) {
            if (auto range = blocked_range(endpoint.address()))
                co_return Err{refused(host + " resolves to a blocked address " + endpoint.address().to_string(), *range)};
        }
    }
    // The resolver's order decides; later addresses are not offered as alternatives.
    co_return resolved->front();
}

}  // namespace corvane::http
