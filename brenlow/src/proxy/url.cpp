// Reading and checking the addresses the proxy is asked to fetch.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "detail.hpp"

namespace brenlow::proxy {
namespace detail {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes a browser percent-encodes rather than refusing the address.
bool needs_escape(unsigned char b) {
    switch (b) {
        case ' ':
        case '"':
        case '<':
        case '>':
        case '`':
        case '{':
        case '}':
        case '|':
        case '^':
            return true;
        default:
            return b >= 0x80;
    }
}

std::string escape_loose_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (!needs_escape(b)) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

corvane::Result<void> normalize(boost::urls::url& url) {
    url.normalize_scheme();
    if (url.has_authority()) {
        std::string host(url.encoded_host());
        for (auto& c : host) c = lower_ascii(c);
        if (host != url.encoded_host()) url.set_encoded_host(host);
    }
    if (url.has_port()) {
        const std::string_view digits = url.port();
        std::uint32_t value = 0;
        for (char c : digits) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return corvane::Err{std::string("port out of range")};
        }
        const bool is_default = (url.scheme() == "http" && value == 80) || (url.scheme() == "https" && value == 443);
        if (digits.empty() || is_default)
            url.remove_port();
        else
            url.set_port_number(static_cast<std::uint16_t>(value));
    }
    if (url.has_authority() && url.encoded_path().empty() && (url.scheme() == "http" || url.scheme() == "https")) {
        // Built by hand: setting the path "/" on a URL with an empty one gives "/./" here.
        std::string text = std::string(url.scheme()) + "://" + std::string(url.encoded_authority()) + "/";
        if (url.has_query()) {
            text += '?';
            text += url.encoded_query();
        }
        if (url.has_fragment()) {
            text += '#';
            text += url.encoded_fragment();
        }
        url = boost::urls::url(text);
    }
    return {};
}

}  // namespace

corvane::Result<boost::urls::url> parse_web_url(std::string_view text) {
    const std::string escaped = escape_loose_bytes(text);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed) return corvane::Err{parsed.error().message()};
    boost::urls::url url(*parsed);
    auto normal = normalize(url);
    if (!normal) return corvane::Err{normal.error()};
    return url;
}

corvane::Result<boost::urls::url> resolve_location(const boost::urls::url& base, std::string_view location) {
    const std::string escaped = escape_loose_bytes(location);
    auto ref = boost::urls::parse_uri_reference(escaped);
    if (!ref) return corvane::Err{ref.error().message()};
    boost::urls::url target;
    auto resolved = boost::urls::resolve(base, *ref, target);
    if (!resolved) return corvane::Err{resolved.error().message()};
    // The target's fragment is the reference's, never the base's.
    if (!ref->has_fragment()) target.remove_fragment();
    auto normal = normalize(target);
    if (!normal) return corvane::Err{normal.error()};
    return target;
}

std::uint16_t effective_port(const boost::urls::url& url) {
    if (url.has_port()) return url.port_number();
    return url.scheme() == "https" ? 443 : 80;
}

}  // namespace detail

Outcome<boost::urls::url> check_url(std::string_view text, const std::vector<std::string>& allow_hosts) {
    auto url = detail::parse_web_url(text);
    if (!url) return corvane::Err{Failure{400, "invalid url: " + url.error()}};
    const std::string scheme(url->scheme());
    if (scheme != "http" && scheme != "https")
        return corvane::Err{Failure{403, "scheme '" + scheme + "' is not allowed"}};
    const std::string host(url->encoded_host());
    if (!url->has_authority() || host.empty()) return corvane::Err{Failure{400, "url has no host"}};
    if (url->has_port() && url->port_number() != 80 && url->port_number() != 443)
        return corvane::Err{Failure{403, "port " + std::string(url->port()) + " is not allowed"}};
    if (allow_hosts.empty()) return std::move(*url);
    for (const auto& pattern : allow_hosts) {
        if (host == pattern) return std::move(*url);
        if (host.size() > pattern.size() && host.ends_with(pattern) && host[host.size() - pattern.size() - 1] == '.')
            return std::move(*url);
    }
    return corvane::Err{Failure{403, "host '" + host + "' is not in the proxy allowlist"}};
}

}  // namespace brenlow::proxy
