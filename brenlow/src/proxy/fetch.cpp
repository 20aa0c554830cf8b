// Fetching a page hop by hop, each hop checked and pinned to a tested address.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "detail.hpp"

namespace brenlow::proxy {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

constexpr int kMaxRedirects = 5;
constexpr std::chrono::seconds kRequestTimeout{20};

// `from_test_table`: the address came from a test network's names, which may
// lead to fake sites on loopback.
bool admitted(const boost::asio::ip::address& address, bool from_test_table) {
    if (from_test_table && address.is_loopback()) return true;
    return !is_blocked_ip(address);
}

awaitable<corvane::Result<Endpoints>> resolve(const std::string& host, std::uint16_t port, const TestNetwork* test) {
    if (test) {
        auto it = test->names.find(host);
        if (it == test->names.end()) co_return corvane::Err{std::string("no such host in the test network")};
        co_return it->second;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const std::string service = std::to_string(port);
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec, results] = co_await resolver.async_resolve(host, service, token);
    if (ec) co_return corvane::Err{ec.message()};
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

// The one address the hop may connect to.
awaitable<Outcome<tcp::endpoint>> connect_target(const boost::urls::url& url, const TestNetwork* test) {
    const std::string host(url.encoded_host());
    const std::uint16_t port = detail::effective_port(url);
    // An IPv6 host keeps its brackets here, so it is no address literal and
    // goes to name resolution like a name.
    boost::system::error_code parse_error;
    const auto literal = boost::asio::ip::make_address(host, parse_error);
    if (!parse_error) {
        if (!admitted(literal, false)) co_return corvane::Err{Failure{403, "ip " + literal.to_string() + " is not allowed"}};
        co_return tcp::endpoint(literal, port);
    }
    auto resolved = co_await resolve(host, port, test);
    if (!resolved) co_return corvane::Err{Failure{502, "failed to resolve " + host + ": " + resolved.error()}};
    if (resolved->empty()) co_return corvane::Err{Failure{502, "no addresses found for " + host}};
    for (const auto& endpoint : *resolved) {
        if (!admitted(endpoint.address(), test != nullptr))
            co_return corvane::Err{
                Failure{403, host + " resolves to a blocked address " + endpoint.address().to_string()}};
    }
    co_return resolved->front();
}

// One GET on a fresh client that connects only to `target` and follows no redirect.
awaitable<corvane::Result<corvane::http::StreamedResponse>> send_get(const boost::urls::url& url,
                                                                     const tcp::endpoint& target,
                                                                     std::uint64_t max_body_bytes) {
    corvane::http::ClientOptions options;
    options.timeout = kRequestTimeout;
    options.connect_timeout = kRequestTimeout;
    options.follow_redirects = false;
    options.connect_to = target;
    options.max_body_bytes = max_body_bytes;
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.method = "GET";
    request.url = std::string(url.buffer());
    request.headers.emplace_back("User-Agent", std::string(detail::kUserAgent));
    co_return co_await client.send(std::move(request));
}

}  // namespace

awaitable<Outcome<Response>> fetch_checked(const boost::urls::url& url, const std::vector<std::string>& allow_hosts,
                                           FetchOptions options) {
    const TestNetwork* test = options.test_network.get();
    boost::urls::url current = url;
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        auto checked = check_url(current.buffer(), allow_hosts);
        if (!checked) co_return corvane::Err{checked.error()};
        current = std::move(*checked);
        auto target = co_await connect_target(current, test);
        if (!target) co_return corvane::Err{target.error()};
        auto sent = co_await send_get(current, *target, options.max_body_bytes);
        if (!sent)
            co_return corvane::Err{Failure{502, "failed to fetch " + std::string(current.buffer()) + ": " + sent.error()}};
        if (sent->status < 300 || sent->status > 399)
            co_return Response{std::move(current), sent->status, std::move(sent->headers), std::move(sent->body)};
        // A redirect: its body is dropped unread, which ends that transfer.
        auto location = detail::visible_header(sent->headers, "location");
        if (!location) co_return corvane::Err{Failure{502, "redirect without Location header"}};
        auto next = detail::resolve_location(current, *location);
        if (!next) co_return corvane::Err{Failure{502, "invalid redirect target: " + next.error()}};
        current = std::move(*next);
    }
    co_return corvane::Err{Failure{502, "too many redirects"}};
}

}  // namespace brenlow::proxy
