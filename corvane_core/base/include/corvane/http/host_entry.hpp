#pragma once
// The entries of the lists of admitted hosts, read without anything of the
// network: configuration readers check them with this alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

// An entry of a list of admitted hosts: "host" (every port) or "host:port",
// an IPv6 address bare or in brackets ("[::1]:8080" with a port).
struct HostEntry {
    std::string host;  // in URL form: lower case, an IPv6 address in brackets
    std::optional<std::uint16_t> port;

    // "host" or "host:port", as the entry is kept.
    std::string text() const { return port ? host + ":" + std::to_string(*port) : host; }
};
// Nothing for a text that is no such entry (empty, a URL, white space, a
// port that is not a number from 1 to 65535, ...).
std::optional<HostEntry> parse_host_entry(std::string_view text);

}  // namespace corvane::http
