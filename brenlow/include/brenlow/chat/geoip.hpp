#pragma once
// The template variables of a new chat session: local date and time, the
// caller, and where the caller is as an IP-geolocation service tells it.
#include <boost/asio/awaitable.hpp>
#include <array>
#include <map>
#include <optional>
#include <string>

namespace brenlow::chat {

// The service root, e.g. "https://geo.example/json". Unset or empty: no
// lookup is made and the location stays "unknown" (no address of an outside
// service is built in).
inline constexpr std::string_view kGeoIpUrlEnv = "CORVANE_GEOIP_URL";
// Entries of the lookup cache at most; the least recently used goes first.
inline constexpr std::size_t kGeoIpCacheCapacity = 10000;

using TemplateVariables = std::map<std::string, std::string>;

// The variables a new chat session may be given (`user_id` and
// `admin_templates` only with a user and a principal), in byte order; an
// agent's instructions name one as "__" + its name upper-cased + "__".
inline constexpr std::array<std::string_view, 8> kSessionVariables = {
    "admin_templates", "country", "country_code", "date", "geoip", "time", "user_id", "weekday"};

boost::asio::awaitable<TemplateVariables> resolve_geoip(std::optional<std::string> client_ip,
                                                        std::optional<std::string> user_id,
                                                        std::optional<std::string> admin_templates);

// The request URL for one lookup: root + "/" + the address as one
// percent-encoded path segment (none without an address) + "?lang=ru".
std::string geoip_url(std::string_view root, const std::optional<std::string>& client_ip);

}  // namespace brenlow::chat
