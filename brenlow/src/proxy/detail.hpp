#pragma once
// Helpers that the proxy's source files share.
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy::detail {

inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Corvane/0.1)";

// Parses an absolute address the way browsers read one: non-ASCII bytes and
// the characters browsers escape (space, quotes, angle brackets and the like)
// are percent-encoded first; scheme and host come out lower-case, a default
// or empty port is dropped, and an empty path with a host becomes "/". The
// error is the parser's message.
corvane::Result<boost::urls::url> parse_web_url(std::string_view text);

// The target of a redirect: `location` read against `base`, normalised like
// parse_web_url. The error is the parser's message.
corvane::Result<boost::urls::url> resolve_location(const boost::urls::url& base, std::string_view location);

// The first value of a response header, names compared without regard to
// ASCII case, when it is visible ASCII; nothing otherwise.
std::optional<std::string_view> visible_header(const ResponseHeaders& headers, std::string_view name);

// The port a connection to the URL uses: its own, else the scheme's default.
std::uint16_t effective_port(const boost::urls::url& url);

}  // namespace brenlow::proxy::detail
