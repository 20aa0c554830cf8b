#include "corvane_tools/pagedrift/prepared_fetch.hpp"

#include <chrono>
#include <limits>

#include "corvane/platform/env.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

namespace corvane::tools::pagedrift {
namespace {

std::optional<std::string> read_env_text(const std::string& name) {
    auto value = platform::get_env(name);
    if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// An unsigned decimal: an optional "+", then digits only, at most 2^64 - 1.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += '&';
        body += form_encode(name) + "=" + form_encode(value);
    }
    return body;
}

}  // namespace

Result<PreparedFetch, std::string> build_fetch(FetchConfig config) {
    if (auto valid = validate_fetch(config); !valid) return Err{std::move(valid.error())};
    auto env = build_jinja(config.filters);
    auto client = build_client(config);
    if (!client) return Err{std::move(client.error())};
    const std::uint64_t lifetime = config.cache_ttl_secs;
    const http::Aim aim = arguments_choose_host(config) ? http::Aim::chosen : http::Aim::operators;
    return PreparedFetch{std::move(config), std::move(env), std::move(*client),
                         std::make_shared<ResponseCache>(lifetime), std::make_shared<CachedToken>(), aim};
}

boost::asio::awaitable<Result<std::string, std::string>> oauth2_token(const PreparedFetch& fetch) {
    const auto stored = fetch.token->get();
    if (stored && stored->expiry && platform::mono_now() < *stored->expiry) co_return stored->access_token;
    if (!fetch.config.oauth2) co_return Err{std::string("oauth2 not configured")};
    const Oauth2Config& oauth = *fetch.config.oauth2;

    auto client_id = read_env_text(oauth.client_id_env);
    if (!client_id) co_return Err{"oauth2: env '" + oauth.client_id_env + "' is not set"};
    auto client_secret = read_env_text(oauth.client_secret_env);
    if (!client_secret) co_return Err{"oauth2: env '" + oauth.client_secret_env + "' is not set"};

    std::vector<std::pair<std::string, std::string>> params{{"client_id", *client_id},
                                                            {"client_secret", *client_secret}};
    if (oauth.grant == "client_credentials") {
        params.emplace_back("grant_type", "client_credentials");
        if (oauth.scope) params.emplace_back("scope", *oauth.scope);
    } else {
        std::optional<std::string> refresh;
        if (auto entry = fetch.token->get(); entry && entry->refresh_token) refresh = entry->refresh_token;
        if (!refresh && oauth.refresh_token_env) refresh = read_env_text(*oauth.refresh_token_env);
        if (!refresh) co_return Err{std::string("oauth2: no refresh token — set 'refresh_token_env' or a prior refresh")};
        params.emplace_back("grant_type", "refresh_token");
        params.emplace_back("refresh_token", *refresh);
    }

    corvane::http::Request request;
    request.method = "POST";
    request.url = oauth.token_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_body(params);
    auto response = co_await http::send(fetch.client, std::move(request), http::Aim::operators);
    if (!response) co_return Err{"oauth2 token request failed: " + response.error().message};
    if (response->status < 200 || response->status > 299)
        co_return Err{"oauth2 token request HTTP " + std::to_string(response->status) + " " +
                      corvane::http::reason_phrase(response->status)};
    auto read = co_await http::read_body(*response);
    if (!read) co_return Err{"oauth2 token response: " + read.error()};
    if (read->cut) co_return Err{"oauth2 token response: " + http::cut_note()};
    auto parsed_json = read_json(read->bytes);
    if (!parsed_json) co_return Err{"oauth2 token response is not JSON: " + parsed_json.error().message};
    const Json& parsed = *parsed_json;
    auto access = read_text_at(parsed, "access_token");
    if (!access) co_return Err{std::string("oauth2: 'access_token' not found in response")};
    CachedToken::Entry entry;
    entry.access_token = *access;
    entry.refresh_token = read_text_at(parsed, "refresh_token");
    if (auto expires = read_text_at(parsed, "expires_in")) {
        if (auto secs = read_unsigned(*expires)) {
            const std::uint64_t keep = *secs > 31 ? *secs - 30 : 1;
            // Longer lives are held at a century, far inside the clock's range.
            const std::uint64_t capped = std::min<std::uint64_t>(keep, 100ULL * 365 * 24 * 3600);
            entry.expiry = platform::saturating_add(platform::mono_now(), std::chrono::seconds(capped));
        }
    }
    fetch.token->set(entry);
    co_return std::move(*access);
}

}  // namespace corvane::tools::pagedrift
