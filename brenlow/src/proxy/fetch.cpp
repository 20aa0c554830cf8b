// Fetching a page through the shared address guard, with the proxy's own
// rules for every hop.
#include <chrono>

#include "detail.hpp"

namespace brenlow::proxy {
namespace {

constexpr unsigned kMaxRedirects = 5;
constexpr std::chrono::seconds kRequestTimeout{20};

}  // namespace

boost::asio::awaitable<Outcome<Response>> fetch_checked(const boost::urls::url& url,
                                                        const std::vector<std::string>& allow_hosts,
                                                        FetchOptions options) {
    corvane::http::ClientOptions client;
    client.timeout = kRequestTimeout;
    client.connect_timeout = kRequestTimeout;
    client.max_body_bytes = options.max_body_bytes;
    corvane::http::GuardedFetch guard;
    guard.addresses = std::move(options.addresses);
    guard.max_redirects = kMaxRedirects;
    guard.every_3xx_redirects = true;
    guard.check_hop = [&allow_hosts](const boost::urls::url& hop) {
        return detail::check_port_and_host(hop, allow_hosts);
    };
    corvane::http::Request request;
    request.method = "GET";
    request.url = std::string(url.buffer());
    request.headers.emplace_back("User-Agent", std::string(detail::kUserAgent));
    auto sent = co_await corvane::http::send_guarded(std::move(client), std::move(request), guard);
    if (!sent) co_return corvane::Err{std::move(sent.error())};
    auto& response = sent->response;
    co_return Response{std::move(sent->url), response.status, std::move(response.headers), std::move(response.body)};
}

}  // namespace brenlow::proxy
