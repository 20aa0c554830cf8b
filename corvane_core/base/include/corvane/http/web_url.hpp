#pragma once
// Web addresses read the way browsers read them, for the requests whose
// address someone else chose: parsing, redirect targets, the port a
// connection uses, and whether a URL template fixes its own host.
#include <boost/url/url.hpp>
#include <cstdint>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::http {

// Parses an absolute address the way browsers read one: non-ASCII bytes and
// the characters browsers escape (space, quotes, angle brackets and the like)
// are percent-encoded first; scheme and host come out lower-case, a default
// or empty port is dropped, and an empty path with a host becomes "/". The
// error is the parser's message.
Result<boost::urls::url> parse_web_url(std::string_view text);

// The target of a redirect: `location` read against `base`, normalised like
// parse_web_url. The error is the parser's message.
Result<boost::urls::url> resolve_location(const boost::urls::url& base, std::string_view location);

// The port a connection to the URL uses: its own, else the scheme's default.
std::uint16_t effective_port(const boost::urls::url& url);

// True when the text of a URL template names its scheme and its whole host
// (and port) itself: it begins with "scheme://" and no template markup
// ("{{", "{%", "{#") comes before the "/", "?" or "#" that ends the host, or
// before the end of a template without any. The host of such a URL is the
// operator's, whatever a call's arguments fill in after it; any other
// template lets the arguments choose where the request goes.
bool url_template_fixes_host(std::string_view url_template);

}  // namespace corvane::http
