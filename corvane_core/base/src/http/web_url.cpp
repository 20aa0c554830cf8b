// Reading web addresses as browsers do, for requests to addresses someone
// else chose.
#include "corvane/http/web_url.hpp"

#include <boost/url/parse.hpp>
#include <string>

namespace corvane::http {
namespace {

// Only A to Z change, whatever the locale; other bytes, those of 0x80 and above included, pass
// through.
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

// '%' is not among the escaped bytes, so escapes already in the address are not doubled: "a b%20c"
// becomes "a%20b%20c". Each byte of a UTF-8 character is escaped by itself, C3 A9 giving "%C3%A9".
// Control characters stay as they are, for the parser to refuse.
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

Result<void> normalize(boost::urls::url& url) {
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
            // Tested after each digit, so the value is at most 655359 here and cannot wrap,
            // however long the port is.
            if (value > 65535) return Err{std::string("port out of range")};
        }
        const bool is_default = (url.scheme() == "http" && value == 80) || (url.scheme() == "https" && value == 443);
        // A colon with no digits after it counts as no port. Other ports are written back from the
        // number, which drops leading zeros: "08080" becomes "8080".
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

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Result<boost::urls::url> parse_web_url(std::string_view text) {
    const std::string escaped = escape_loose_bytes(text);
    auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed) return Err{parsed.error().message()};
    // The parse result only views the escaped text, a local; this copy owns its characters and can
    // be returned.
    boost::urls::url url(*parsed);
    auto normal = normalize(url);
    if (!normal) return Err{normal.error()};
    return url;
}

Result<boost::urls::url> resolve_location(const boost::urls::url& base, std::string_view location) {
    const std::string escaped = escape_loose_bytes(location);
    auto ref = boost::urls::parse_uri_reference(escaped);
    if (!ref) return Err{ref.error().message()};
    boost::urls::url target;
    auto resolved = boost::urls::resolve(base, *ref, target);
    if (!resolved) return Err{resolved.error().message()};
    // The target's fragment is the reference's, never the base's.
    if (!ref->has_fragment()) target.remove_fragment();
    auto normal = normalize(target);
    if (!normal) return Err{normal.error()};
    return target;
}

std::uint16_t effective_port(const boost::urls::url& url) {
    if (url.has_port()) return url.port_number();
    return url.scheme() == "https" ? 443 : 80;
}

bool url_template_fixes_host(std::string_view url_template) {
    std::string_view text = url_template;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    // Everything up to the first markup is the operator's own text.
    std::size_t literal = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '{' && (text[i + 1] == '{' || text[i + 1] == '%' || text[i + 1] == '#')) {
            literal = i;
            break;
        }
    }
    const std::string_view fixed = text.substr(0, literal);
    std::size_t i = 0;
    while (i < fixed.size() && is_scheme_char(fixed[i], i == 0)) ++i;
    if (i == 0 || fixed.substr(i, 3) != "://") return false;
    const std::size_t host_start = i + 3;
    const std::size_t host_end = fixed.find_first_of("/?#", host_start);
    if (host_end != std::string_view::npos) return host_end > host_start;
    // No end of the host in the fixed text: fixed only when the template has no markup at all.
    return literal == text.size() && fixed.size() > host_start;
}

}  // namespace corvane::http
