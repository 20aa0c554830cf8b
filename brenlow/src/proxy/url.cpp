// Checking the addresses the proxy is asked to fetch.
#include "corvane/http/address_guard.hpp"
#include "detail.hpp"

namespace brenlow::proxy {
namespace detail {

corvane::Result<void, Failure> check_port_and_host(const boost::urls::url& url,
                                                   const std::vector<std::string>& allow_hosts) {
    if (url.has_port() && url.port_number() != 80 && url.port_number() != 443)
        return corvane::Err{Failure{403, "port " + std::string(url.port()) + " is not allowed"}};
    const std::string host(url.encoded_host());
    if (allow_hosts.empty() || corvane::http::host_matches(host, allow_hosts)) return {};
    return corvane::Err{Failure{403, "host '" + host + "' is not in the proxy allowlist"}};
}

}  // namespace detail

Outcome<boost::urls::url> check_url(std::string_view text, const std::vector<std::string>& allow_hosts) {
    auto url = corvane::http::check_web_url(text);
    if (!url) return corvane::Err{std::move(url.error())};
    if (auto rest = detail::check_port_and_host(*url, allow_hosts); !rest) return corvane::Err{std::move(rest.error())};
    return std::move(*url);
}

}  // namespace brenlow::proxy
