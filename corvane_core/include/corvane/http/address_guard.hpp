#pragma once
// The guard of every request whose address someone other than the operator
// chose (a model's tool call, a browser asking the fetch proxy): such a
// request never reaches the server's own machine or network. Its host is
// resolved, every address it resolves to is checked, the connection is
// pinned to a checked address (so that a second resolution cannot lead
// elsewhere), and each redirect hop is checked again.
//
// Refused: loopback, private, link-local, unique-local, carrier-NAT,
// multicast, unspecified, benchmarking, documentation and reserved ranges,
// and IPv4-mapped IPv6 forms of any of them. Hosts the operator admits by
// name (tests' fakes among them) are reached whatever their addresses.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/http/client.hpp"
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
    std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> names;
};

struct AddressPolicy {
    // Hosts reached whatever their addresses, in URL form (lower case, an
    // IPv6 address in brackets); each admits its subdomains.
    std::vector<std::string> admit_hosts;
    std::shared_ptr<const ResolverTable> resolver;  // tests only; null: the system resolver
};

// Why a guarded request got no response.
struct FetchFailure {
    FetchFailure() = default;
    FetchFailure(unsigned status_, std::string message_, std::string range_ = {})
        : status(status_), message(std::move(message_)), range(std::move(range_)) {}

    unsigned status = 0;  // what the fetch proxy answers: 400 bad address, 403 refused, 502 the far side failed
    std::string message;
    std::string range;  // for a refused address: the range it lies in

    // The message with the refused address's range, as tools show it.
    std::string text() const { return range.empty() ? message : message + " (" + range + " address)"; }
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
// resolves to when none of them is refused. Admitted hosts skip the checks.
boost::asio::awaitable<Result<boost::asio::ip::tcp::endpoint, FetchFailure>> checked_endpoint(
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

// The same with the client's own options and redirect rule.
boost::asio::awaitable<Result<StreamedResponse, FetchFailure>> send_guarded(const Client& client, Request request,
                                                                            const AddressPolicy& addresses);

}  // namespace corvane::http
