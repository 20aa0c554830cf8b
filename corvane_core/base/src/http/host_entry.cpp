/*
 * Reads a host with an optional port, such as "Example.com:8080" or "[::1]:443", into one form:
 * letters lowercased, IPv6 addresses in brackets. The text is first screened for spaces, non-ASCII
 * bytes and URL delimiters, then split by its brackets and colons. Malformed text gives nullopt;
 * without a port, the port field is left as constructed.
 */
#include "corvane/http/host_entry.hpp"

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>

namespace corvane::http {

namespace ip = boost::asio::ip;

std::optional<HostEntry> parse_host_entry(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') return std::nullopt;
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view rest(lower);
    HostEntry entry;
    boost::system::error_code ec;
    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
        if (ec) return std::nullopt;
        entry.host = std::string(rest.substr(0, close + 1));
        rest.remove_prefix(close + 1);
        if (rest.empty()) return entry;
        if (rest.front() != ':') return std::nullopt;
    } else if (std::count(rest.begin(), rest.end(), ':') > 1) {
        // Two or more colons without brackets leave no room for a port: "::1" becomes "[::1]",
        // while "a:b:1" fails to parse.
        ip::make_address_v6(std::string(rest), ec);  // a bare IPv6 address
        if (ec) return std::nullopt;
        entry.host.reserve(rest.size() + 2);
        entry.host.append(1, '[').append(rest).append(1, ']');
        return entry;
    } else {
        const auto colon = rest.find(':');
        entry.host = std::string(rest.substr(0, colon));
        if (entry.host.empty() || entry.host.find_first_of("[]") != std::string::npos) return std::nullopt;
        if (colon == std::string_view::npos) return entry;
        rest.remove_prefix(colon);
    }
    // Here rest starts with the colon, whichever branch came before. At most five digits keep
    // value under 100000, so "70000" reaches the range check without overflow.
    const std::string_view digits = rest.substr(1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return std::nullopt;
    entry.port = static_cast<std::uint16_t>(value);
    return entry;
}

}  // namespace corvane::http
