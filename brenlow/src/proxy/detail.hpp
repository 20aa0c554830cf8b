#pragma once
// Helpers that the proxy's source files share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy::detail {

inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Corvane/0.1)";

// The proxy's own rules for a parsed address: port 80 or 443 when one is
// given, and the host admitted by a non-empty allow list.
corvane::Result<void, Failure> check_port_and_host(const boost::urls::url& url,
                                                   const std::vector<std::string>& allow_hosts);

// The first value of a response header, names compared without regard to
// ASCII case, when it is visible ASCII; nothing otherwise.
std::optional<std::string_view> visible_header(const ResponseHeaders& headers, std::string_view name);

}  // namespace brenlow::proxy::detail
