#pragma once
// The guard of every request whose address someone other than the operator
// chose (a model's tool call, a browser asking the fetch proxy): such a
// request never reaches the server's own machine or network. Its host is
// resolved, every address it resolves to is checked, the connection is
// pinned to a checked address (so that a second resolution cannot lead
// elsewhere), and each redirect hop is checked again.
//
// Refused: loopback, private, link-local, site-local, unique-local,
// carrier-NAT, multicast, unspecified, benchmarking, documentation, protocol
// assignment and reserved ranges, the IPv4-compatible and local-use NAT64
// IPv6 ranges, and IPv6 forms that lead to a refused IPv4 address (mapped,
// NAT64, 6to4, Teredo). Hosts the operator admits by name (tests' fakes
// among them), on every port or on one, are reached whatever their
// addresses; the server's own listening addresses only by an entry that
// names exactly that host and port.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/http/client.hpp"
#include "corvane/http/host_entry.hpp"
#include "corvane/util/result.hpp"

namespace corvane::http {

// The special-purpose range an address lies in ("loopback", "private",
// "link-local", ...), or nothing for an address that may be contacted.
std::optional<std::string_view> blocked_range(const boost::asio::ip::address& address);
inline bool is_blocked_address(const boost::asio::ip::address& address) { return blocked_range(address).has_value(); }

// True when `host` equals one of the patterns byte for byte, or ends with a
// dot followed by one (a pattern admits its subdomains at any depth).
bool host_matches(std::string_view host, const std::vector<std::string>& patterns);


// FOR TESTS ONLY. Tests reach no outside name service: with a table set,
// names resolve from it alone (an absent name fails to resolve; the system
// resolver is never asked), each to its endpoints as listed, ports
// included, and those addresses are judged like any other.
struct ResolverTable {
    using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    std::map<std::string, Endpoints> names;
    // Names whose answer changes from one look to the next: the first look
    // gets the first list, the second the second, and so on; the last list
    // answers every look after it. Copies of a table count looks together.
    std::map<std::string, std::vector<Endpoints>> changing;

    // The answer of the next look, or nothing for a name the table lacks.
    std::optional<Endpoints> look_up(const std::string& name) const;

private:
    struct Looks {
        std::mutex mutex;
        std::map<std::string, std::size_t> count;
    };
    std::shared_ptr<Looks> looks_ = std::make_shared<Looks>();
};

struct AddressPolicy {
    // Hosts reached whatever their addresses, as HostEntry texts: "host"
    // for every port, "host:port" for that port alone; each admits its
    // subdomains.
    std::vector<std::string> admit_hosts;
    std::shared_ptr<const ResolverTable> resolver;  // tests only; null: the system resolver
    // The server's own listening addresses: never reached, admitted host or
    // not, unless an entry names exactly the URL's host and port. One on
    // every address (0.0.0.0, ::) is reached through loopback and through
    // each of `local_addresses`.
    std::vector<boost::asio::ip::tcp::endpoint> own_listeners{};
    std::vector<boost::asio::ip::address> local_addresses{};
    // The setting a refusal names as the way to admit a host; empty: none.
    std::string admit_setting{};
};

// Whether an entry admits `host` (URL form) on `port`.
bool admits(const std::vector<std::string>& entries, std::string_view host, std::uint16_t port);

// Why a guarded request got no response.
struct FetchFailure {
    FetchFailure() = default;
    FetchFailure(unsigned status_, std::string message_, std::string range_ = {})
        : status(status_), message(std::move(message_)), range(std::move(range_)) {}

    unsigned status = 0;  // what the fetch proxy answers: 400 bad address, 403 refused, 502 the far side failed
    std::string message;
    std::string range;  // for a refused address: the range it lies in
    std::string admit_setting;  // the setting that would admit it (AddressPolicy::admit_setting)

    // The message with the refused address's range and the setting that
    // admits it, as tools show it.
    std::string text() const {
        if (range.empty()) return message;
        return message + " (" + range + " address" + (admit_setting.empty() ? "" : "; admit it with " + admit_setting) +
               ")";
    }
    friend bool operator==(const FetchFailure& a, const FetchFailure& b) {
        return a.status == b.status && a.message == b.message;
    }
    friend std::ostream& operator<<(std::ostream& out, const FetchFailure& f) {
        return out << f.status << " " << f.message;
    }
};

// An address that may carry a request: absolute http or https with a host.
// Failures: 400 "invalid url: ...", 403 "scheme 'x' is not allowed",
// 400 "url has no host".
Result<boost::urls::url, FetchFailure> check_web_url(std::string_view text);

// The one endpoint a connection to `host` (URL form) and `port` may use: an
// address literal when it is not refused, else the first address the name
// resolves to when none of them is refused. Admitted hosts skip the range
// checks; the server's own listening addresses are refused unless an entry
// names exactly this host and port.
boost::asio::awaitable<Result<boost::asio::ip::tcp::endpoint, FetchFailure>> checked_endpoint(
    std::string_view host, std::uint16_t port, const AddressPolicy& policy);
// The same with every address the name resolves to, in its order, for a
// caller that tries them one after the other.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, FetchFailure>> checked_endpoints(
    std::string_view host, std::uint16_t port, const AddressPolicy& policy);
// The whole check of an address before anything is sent to it (a URL a
// job posts to, checked when the job is registered): check_web_url, then
// checked_endpoints for its host and port.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, FetchFailure>> checked_url_endpoints(
    std::string_view url, const AddressPolicy& policy);
// The endpoints of a host whose address nobody checks (the operator's own):
// an address literal, else what the name resolves to (from the policy's test
// table when it has one).
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, FetchFailure>> resolved_endpoints(
    std::string_view host, std::uint16_t port, const AddressPolicy& policy);

struct GuardedFetch {
    AddressPolicy addresses;
    bool follow_redirects = true;
    unsigned max_redirects = 10;
    // The fetch proxy's rule: every 3xx answer is a redirect, and one without
    // a usable Location fails. Otherwise, as the client follows them, only
    // 301, 302, 303, 307 and 308 with a Location are followed and any other
    // answer is the response.
    bool every_3xx_redirects = false;
    // More checks of each hop's URL (after it parsed), e.g. allowed ports.
    std::function<Result<void, FetchFailure>(const boost::urls::url&)> check_hop;
    // The first address is the operator's own (a tool file fixed its host):
    // it is sent as the client would send it, unchecked, as is a redirect
    // back to it (its scheme, host and port); every other hop is checked as
    // any other.
    bool operators_first_hop = false;
};

struct GuardedResponse {
    boost::urls::url url;  // the address that answered
    StreamedResponse response;
};

// Sends the request with the client options given, each hop checked and
// pinned to a checked address, redirects followed here (never by the
// client), each target checked again. A redirect's body is not read. A
// 303, and a 301 or 302 after a POST, go on as a GET without a body; a hop
// to another host leaves out Authorization and Cookie headers.
boost::asio::awaitable<Result<GuardedResponse, FetchFailure>> send_guarded(ClientOptions options, Request request,
                                                                           const GuardedFetch& guard);

// The same with the client's own options and redirect rule; with
// `operators_first_hop`, the first address is the operator's (see GuardedFetch).
boost::asio::awaitable<Result<StreamedResponse, FetchFailure>> send_guarded(const Client& client, Request request,
                                                                            const AddressPolicy& addresses,
                                                                            bool operators_first_hop = false);

}  // namespace corvane::http
