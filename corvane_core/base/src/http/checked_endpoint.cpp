// The one endpoint a connection to a host someone else chose may use: the
// host resolved and every address it resolves to checked.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>

#include "corvane/http/address_guard.hpp"
#include "corvane/http/web_url.hpp"

namespace corvane::http {
namespace {

namespace ip = boost::asio::ip;
using ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

// An address written as a URL's host: a dotted IPv4 address, or an IPv6
// address in brackets.
std::optional<ip::address> address_literal(std::string_view host) {
    boost::system::error_code ec;
    // "[::1]" is read as IPv6 without its brackets; a bare "::1" goes to the IPv4 parser, fails
    // there and counts as a name.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (ec) return std::nullopt;
        return ip::address(v6);
    }
    auto v4 = ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return ip::address(v4);
}

// "localhost" and the names below it, written with a final dot or not, in
// any case: the loopback addresses whatever a resolver would say (as libcurl
// and the browsers take them).
bool localhost_name(std::string_view host) {
    // Only one final dot is dropped, so "localhost." matches.
    if (host.ends_with('.')) host.remove_suffix(1);
    constexpr std::string_view kName = "localhost";
    if (host.size() < kName.size()) return false;
    const std::string_view tail = host.substr(host.size() - kName.size());
    for (std::size_t i = 0; i < kName.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kName[i]) return false;
    // The tail must be the whole name or follow a dot: "app.localhost" matches, "notlocalhost"
    // does not.
    return host.size() == kName.size() || host[host.size() - kName.size() - 1] == '.';
}

// Answers come from the localhost rule first, then from the table if there is one, and only then
// from the system resolver. `host` is held by reference across the suspension, so the caller keeps
// the string in its own frame.
boost::asio::awaitable<Result<Endpoints>> resolve(const std::string& host, std::uint16_t port,
                                                  const ResolverTable* table) {
    if (localhost_name(host))
        co_return Endpoints{tcp::endpoint(ip::address_v4::loopback(), port),
                            tcp::endpoint(ip::address_v6::loopback(), port)};
    // A table replaces the system resolver entirely: an unknown name is an error, not a reason to
    // ask further. Its endpoints are returned as they are, with their own ports, and `port` is not
    // applied to them.
    if (table) {
        auto answer = table->look_up(host);
        if (!answer) co_return Err{std::string("no such host in the test network")};
        co_return std::move(*answer);
    }
    tcp::resolver resolver(co_await boost::asio::this_coro::executor);
    // as_tuple delivers a failed lookup as an error code beside the results instead of throwing,
    // so it can become an Err.
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), token);
    if (ec) co_return Err{ec.message()};
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

FetchFailure refused(std::string message, std::string_view range, const AddressPolicy& policy) {
    FetchFailure failure{403, std::move(message), std::string(range)};
    failure.admit_setting = policy.admit_setting;
    return failure;
}

// The address with an IPv4-mapped form read as IPv4 and no interface scope.
ip::address plain(const ip::address& address) {
    if (address.is_v4()) return address;
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
    // Rebuilding from the bytes drops the scope id, which takes part in address comparison:
    // fe80::1 with a scope would otherwise differ from fe80::1 without one.
    return ip::address_v6(v6.to_bytes());
}

// Whether a connection to `endpoint` reaches one of the server's own listeners.
bool reaches_own_listener(const tcp::endpoint& endpoint, const AddressPolicy& policy) {
    const ip::address target = plain(endpoint.address());
    for (const auto& listener : policy.own_listeners) {
        if (listener.port() != endpoint.port()) continue;
        const ip::address own = plain(listener.address());
        if (own == target) return true;
        // A listener bound to one specific address is reached only through that address, which was
        // just compared.
        if (!own.is_unspecified()) continue;
        // A listener on every address: an IPv6 one takes IPv4 too.
        if (own.is_v4() && !target.is_v4()) continue;
        if (target.is_loopback() || target.is_unspecified()) return true;
        for (const auto& local : policy.local_addresses)
            if (plain(local) == target) return true;
    }
    return false;
}

// An entry naming exactly this host and port.
bool admitted_exactly(std::string_view host, std::uint16_t port, const AddressPolicy& policy) {
    // Stricter than admits(): an entry without a port does not match, as an empty optional is
    // unequal to any port, and an entry for a parent domain does not cover its subdomains.
    for (const auto& text : policy.admit_hosts) {
        auto entry = parse_host_entry(text);
        if (entry && entry->port == port && entry->host == host) return true;
    }
    return false;
}

// Builds the 403 for a host that leads back to this server. For a name, the message also gives the
// address and port it led to, since neither can be read off the name. The setting is mentioned in
// the text with the exact entry needed, because a broader entry has no effect here.
FetchFailure own_listener(const std::string& host, std::uint16_t port, const tcp::endpoint& endpoint,
                          bool literal, const AddressPolicy& policy) {
    const std::string named = HostEntry{host, port}.text();
    std::string message = literal ? named + " is this server's own listening address"
                                  : named + " leads to this server's own listening address " +
                                        HostEntry{endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                                             : endpoint.address().to_string(),
                                                  endpoint.port()}
                                            .text();
    if (!policy.admit_setting.empty())
        message += " (only an entry of exactly " + named + " in " + policy.admit_setting + " admits it)";
    return FetchFailure{403, std::move(message), {}};
}

}  // namespace

std::optional<ResolverTable::Endpoints> ResolverTable::look_up(const std::string& name) const {
    // A name with a list of changing answers gives the next one at each look-up; an empty list
    // falls through to the fixed names.
    if (auto it = changing.find(name); it != changing.end() && !it->second.empty()) {
        std::lock_guard lock(looks_->mutex);
        // The count is read and raised under the lock, so concurrent look-ups get distinct
        // positions. With three answers, successive looks use 0, 1, 2 and then 2 again, as the
        // last one repeats.
        const std::size_t look = looks_->count[name]++;
        return it->second[std::min(look, it->second.size() - 1)];
    }
    if (auto it = names.find(name); it != names.end()) return it->second;
    return std::nullopt;
}

// Returns either a failure or a list with at least one endpoint, each of which passed the checks.
// A refusal is a 403 and a failed or empty resolution a 502. `policy` is held by reference and
// must outlive the awaited call.
boost::asio::awaitable<Result<Endpoints, FetchFailure>> checked_endpoints(std::string_view host_text,
                                                                          std::uint16_t port,
                                                                          const AddressPolicy& policy) {
    const std::string host(host_text);
    // Being admitted lifts only the blocked-range check. The test for own listeners still runs and
    // yields only to an entry with exactly this host and port.
    const bool admitted = admits(policy.admit_hosts, host, port);
    const auto own = [&](const tcp::endpoint& endpoint) {
        return reaches_own_listener(endpoint, policy) && !admitted_exactly(host, port, policy);
    };
    // A literal needs no resolver, so it is judged directly and gives a single endpoint.
    if (auto literal = address_literal(host)) {
        if (!admitted)
            if (auto range = blocked_range(*literal))
                co_return Err{refused("ip " + literal->to_string() + " is not allowed", *range, policy)};
        const tcp::endpoint endpoint(*literal, port);
        if (own(endpoint)) co_return Err{own_listener(host, port, endpoint, true, policy)};
        co_return Endpoints{endpoint};
    }
    auto resolved = co_await resolve(host, port, policy.resolver.get());
    if (!resolved) co_return Err{FetchFailure{502, "failed to resolve " + host + ": " + resolved.error(), {}}};
    if (resolved->empty()) co_return Err{FetchFailure{502, "no addresses found for " + host, {}}};
    for (const auto& endpoint : *resolved) {
        if (!admitted)
            if (auto range = blocked_range(endpoint.address()))
                co_return Err{refused(host + " resolves to a blocked address " + endpoint.address().to_string(), *range,
                                      policy)};
        if (own(endpoint)) co_return Err{own_listener(host, port, endpoint, false, policy)};
    }
    // These are the very endpoints that were checked; resolving the name again before connecting
    // could give a different answer.
    co_return std::move(*resolved);
}

boost::asio::awaitable<Result<tcp::endpoint, FetchFailure>> checked_endpoint(std::string_view host,
                                                                            std::uint16_t port,
                                                                            const AddressPolicy& policy) {
    auto endpoints = co_await checked_endpoints(host, port, policy);
    if (!endpoints) co_return Err{std::move(endpoints.error())};
    // front() is valid because checked_endpoints turns an empty answer into a failure.
    co_return endpoints->front();
}

boost::asio::awaitable<Result<Endpoints, FetchFailure>> checked_url_endpoints(std::string_view text,
                                                                              const AddressPolicy& policy) {
    auto url = check_web_url(text);
    if (!url) co_return Err{std::move(url.error())};
    // The host is a view into `url`, which stays in this coroutine's frame until the inner call
    // has finished. An IPv6 host keeps its brackets, as address_literal expects.
    co_return co_await checked_endpoints(url->encoded_host(), effective_port(*url), policy);
}

// Resolves like checked_endpoints, with the same 502 failures, but compares nothing with blocked
// ranges or own listeners: the policy only supplies the resolver table.
boost::asio::awaitable<Result<Endpoints, FetchFailure>> resolved_endpoints(std::string_view host_text,
                                                                           std::uint16_t port,
                                                                           const AddressPolicy& policy) {
    const std::string host(host_text);
    if (auto literal = address_literal(host)) co_return Endpoints{tcp::endpoint(*literal, port)};
    auto resolved = co_await resolve(host, port, policy.resolver.get());
    if (!resolved) co_return Err{FetchFailure{502, "failed to resolve " + host + ": " + resolved.error(), {}}};
    if (resolved->empty()) co_return Err{FetchFailure{502, "no addresses found for " + host, {}}};
    co_return std::move(*resolved);
}

}  // namespace corvane::http
