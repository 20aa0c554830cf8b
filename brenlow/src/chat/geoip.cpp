#include "brenlow/chat/geoip.hpp"

#include <ctime>

#include "brenlow/chat/log_target.hpp"
#include "corvane/util/bounded_map.hpp"
#include "corvane/http/client.hpp"
#include "corvane/util/json.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/json_parse.hpp"

namespace brenlow::chat {

namespace {

struct Location {
    std::string city, country, country_code;
};
// A failed lookup is remembered as nothing.
using CacheEntry = std::optional<Location>;

corvane::util::BoundedMap<CacheEntry>& cache() {
    static corvane::util::BoundedMap<CacheEntry> instance(kGeoIpCacheCapacity);
    return instance;
}

// The longest reply of the location service that is read.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

const corvane::http::Client& client() {
    static const corvane::http::Client instance([] {
        corvane::http::ClientOptions options;
        options.timeout = std::chrono::seconds(3);
        return options;
    }());
    return instance;
}

std::string local_time(const std::tm& tm, const char* format) {
    char buffer[64];
    const auto n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

std::string string_member(const corvane::Json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

boost::asio::awaitable<CacheEntry> lookup(std::string url) {
    corvane::http::Request request;
    request.url = std::move(url);
    auto response = co_await client().send(std::move(request));
    if (!response) co_return std::nullopt;
    // A location is a short record: a longer reply is cut and fails to read.
    std::string body = co_await response->read_at_most(kMaxReplyBytes);
    auto read = corvane::read_json(body);
    if (!read || !read->is_object()) co_return std::nullopt;
    const corvane::Json& reply = *read;
    if (auto ok = reply.find("success"); ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) co_return std::nullopt;
    co_return Location{string_member(reply, "city"), string_member(reply, "country"),
                       string_member(reply, "country_code")};
}

}  // namespace

std::string geoip_url(std::string_view root, const std::optional<std::string>& client_ip) {
    std::string url(root);
    if (client_ip) {
        if (url.empty() || url.back() != '/') url += '/';
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : *client_ip) {
            const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':';
            if (plain) {
                url += static_cast<char>(c);
            } else {
                url += '%';
                url += kHex[c >> 4];
                url += kHex[c & 15];
            }
        }
    }
    return url + "?lang=ru";
}

boost::asio::awaitable<TemplateVariables> resolve_geoip(std::optional<std::string> client_ip,
                                                        std::optional<std::string> user_id,
                                                        std::optional<std::string> admin_templates) {
    TemplateVariables vars;
    const std::time_t now = std::chrono::system_clock::to_time_t(corvane::platform::utc_now());
    std::tm local{};
    localtime_r(&now, &local);
    vars["date"] = local_time(local, "%Y-%m-%d");
    vars["weekday"] = local_time(local, "%A");
    vars["time"] = local_time(local, "%H:%M");
    vars["geoip"] = vars["country"] = vars["country_code"] = "unknown";
    if (user_id) vars["user_id"] = *user_id;
    if (admin_templates) vars["admin_templates"] = *admin_templates;

    const auto root = corvane::platform::get_env(kGeoIpUrlEnv);
    if (!root || root->empty()) co_return vars;
    corvane::log::info(kLogTarget, "resolving geoip", {{"client_ip", client_ip.value_or("")}});

    const std::string key = client_ip.value_or("self");
    std::optional<CacheEntry> cached = cache().get(key);
    CacheEntry found;
    if (cached) {
        found = *cached;
    } else {
        found = co_await lookup(geoip_url(*root, client_ip));
        const auto ttl = found ? std::chrono::seconds(3600) : std::chrono::seconds(300);
        cache().put(key, found, ttl);
    }
    if (found) {
        corvane::log::info(kLogTarget, "geoip resolved", {{"city", found->city}});
        if (!found->city.empty()) vars["geoip"] = found->city;
        if (!found->country.empty()) vars["country"] = found->country;
        if (!found->country_code.empty()) vars["country_code"] = found->country_code;
    } else {
        corvane::log::warn(kLogTarget, "geoip resolution failed", {{"client_ip", client_ip.value_or("")}});
    }
    co_return vars;
}

}  // namespace brenlow::chat
