// Sending a request whose address someone else chose: hop by hop, each hop
// checked and pinned to a checked address.
#include <algorithm>

#include "corvane/http/address_guard.hpp"
#include "corvane/http/web_url.hpp"
#include "corvane/util/text.hpp"

namespace corvane::http {
namespace {

// The first value of a header, names compared without regard to ASCII case,
// when it is made of visible ASCII and tabs only.
std::optional<std::string_view> visible_header(const StreamedResponse& response, std::string_view name) {
    // The first header with a matching name decides: if its value holds a control or non-ASCII
    // byte the result is nullopt, even when a later duplicate would pass. The view points into the
    // response's own headers, so it must not outlive them.
    for (const auto& [key, value] : response.headers) {
        if (!corvane::util::ascii_iequals(key, name)) continue;
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
        return std::string_view(value);
    }
    return std::nullopt;
}

// The statuses the client follows when it follows redirects itself.
bool followed_status(int status) {
    // Statuses such as 300 and 304 are left out, so they go back to the caller as ordinary answers
    // unless the guard treats every 3xx as a redirect.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(Request& request, std::initializer_list<std::string_view> names) {
    auto& headers = request.headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& header) {
                                     return std::any_of(names.begin(), names.end(),
                                                        [&](std::string_view n) { return corvane::util::ascii_iequals(header.first, n); });
                                 }),
                  headers.end());
}

// Gives scheme, host and port as one comparable string. The host is lowercased and the port always
// written out, so Example.COM and example.com on the same port compare equal.
std::string origin_of(const boost::urls::url& url) {
    std::string host(url.encoded_host());
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(url.scheme()) + "://" + host + ":" + std::to_string(effective_port(url));
}

// What the next hop sends after a redirect of `status` from `from` to `to`.
void rewrite_for_redirect(Request& request, int status, const boost::urls::url& from, const boost::urls::url& to) {
    // A 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone: a PUT
    // stays a PUT after a 302. After any other status, 307 and 308 among them, method and body are
    // sent again unchanged.
    const bool to_get = (status == 303 && request.method != "HEAD") ||
                        ((status == 301 || status == 302) && request.method == "POST");
    if (to_get) {
        request.method = "GET";
        request.body.clear();
        request.multipart.reset();
        drop_headers(request, {"Content-Type", "Content-Length"});
    }
    // A change of scheme, host or port each counts as another origin. The request is edited in
    // place, so credentials dropped here stay dropped even if a later hop returns to the first
    // origin.
    if (origin_of(from) != origin_of(to)) drop_headers(request, {"Authorization", "Proxy-Authorization", "Cookie"});
}

}  // namespace

boost::asio::awaitable<Result<GuardedResponse, FetchFailure>> send_guarded(ClientOptions options, Request request,
                                                                           const GuardedFetch& guard) {
    options.follow_redirects = false;  // every hop is checked here
    std::string next_text = request.url;
    std::optional<std::string> operators;  // the operator's address, host and port
    for (unsigned redirects = 0;; ++redirects) {
        auto checked = check_web_url(next_text);
        if (!checked) co_return Err{std::move(checked.error())};
        boost::urls::url current = std::move(*checked);
        if (guard.check_hop)
            if (auto hop = guard.check_hop(current); !hop) co_return Err{std::move(hop.error())};
        const std::string address = origin_of(current);
        if (redirects == 0 && guard.operators_first_hop) operators = address;
        ClientOptions pinned = options;
        // While operators is empty this holds for every hop. Once set, a redirect back to that
        // same origin skips the address check too, but another port on the same host does not.
        if (address != operators) {
            auto target = co_await checked_endpoint(current.encoded_host(), effective_port(current), guard.addresses);
            if (!target) co_return Err{std::move(target.error())};
            // The connection goes to the very address that was checked, so a second name lookup
            // cannot yield a different one. pinned is a fresh copy for each hop, which keeps one
            // hop's address out of the next.
            pinned.connect_to = *target;
        }
        // A copy is sent because the request itself is still needed, body included, if this hop
        // redirects.
        Request hop = request;
        hop.url = std::string(current.buffer());
        auto sent = co_await Client(std::move(pinned)).send(std::move(hop));
        if (!sent)
            co_return Err{FetchFailure{502, "failed to fetch " + std::string(current.buffer()) + ": " + sent.error(), {}}};

        const int status = sent->status;
        const auto location = visible_header(*sent, "location");
        // With every_3xx_redirects a 3xx lacking a usable Location still counts as a redirect and
        // fails below with 502. Without it, a 302 with no Location is handed back as the final
        // response.
        const bool redirect = guard.every_3xx_redirects ? status >= 300 && status <= 399
                                                        : followed_status(status) && location.has_value();
        if (!guard.follow_redirects || !redirect) co_return GuardedResponse{std::move(current), std::move(*sent)};
        if (!location) co_return Err{FetchFailure{502, "redirect without Location header", {}}};
        auto next = resolve_location(current, *location);
        if (!next) co_return Err{FetchFailure{502, "invalid redirect target: " + next.error(), {}}};
        // redirects counts those already followed: with max_redirects at 2, three requests may go
        // out and a redirect from the third fails. At 0 the first redirect is an error, not a
        // response.
        if (redirects >= guard.max_redirects) co_return Err{FetchFailure{502, "too many redirects", {}}};
        rewrite_for_redirect(request, status, current, *next);
        next_text = std::string(next->buffer());
        // The redirect's response goes here, unread, which ends its transfer.
    }
}

boost::asio::awaitable<Result<StreamedResponse, FetchFailure>> send_guarded(const Client& client, Request request,
                                                                            const AddressPolicy& addresses,
                                                                            bool operators_first_hop) {
    GuardedFetch guard;
    guard.addresses = addresses;
    guard.operators_first_hop = operators_first_hop;
    guard.follow_redirects = client.options().follow_redirects;
    const long most = client.options().max_redirects.value_or(10);
    // An unset limit becomes 10, a negative one 50, and larger ones are capped, so 80 also gives
    // 50.
    guard.max_redirects = most < 0 ? 50u : static_cast<unsigned>(std::min(most, 50L));
    auto sent = co_await send_guarded(client.options(), std::move(request), guard);
    if (!sent) co_return Err{std::move(sent.error())};
    co_return std::move(sent->response);
}

}  // namespace corvane::http
