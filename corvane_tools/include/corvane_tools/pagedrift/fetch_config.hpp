#pragma once
// The HTTP request of the web-fetch and PDF tools (`fetch`) with its parts:
// paging, a token request, OAuth2, signing and a multipart body; and the
// fetch profile a web-fetch file may extend. All of them refuse a key they
// do not declare, naming the keys they have. The reader only reads and
// fills defaults: rules that combine keys are the web-fetch tool's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/pagedrift/lookup_filter.hpp"
#include "corvane_tools/pagedrift/path_opt.hpp"

namespace corvane::tools {

using TextMap = config::OrderedMap<std::string>;

// Paging by a next-page token found in each response.
struct PaginationConfig {
    std::string token_field;                 // path of the token in a response ("/"-separated)
    std::string token_param = "page_token";  // query parameter that sends it back
    std::optional<std::string> items_field;  // path of a page's items
    std::uint64_t max_items = 100;
    std::uint64_t max_pages = 10;

    friend bool operator==(const PaginationConfig&, const PaginationConfig&) = default;
};

// A token request sent before the request; the token goes into a header.
struct FetchAuthConfig {
    std::string token_url;
    std::string method = "GET";
    std::optional<std::string> body;
    std::optional<Json> json;
    std::optional<TextMap> form;
    TextMap headers;
    std::string field;   // a JSON pointer ("/...") or "."-separated keys
    std::string header;  // the request's header that carries the token
    std::string prefix;  // put before the token

    friend bool operator==(const FetchAuthConfig&, const FetchAuthConfig&) = default;
};

// An OAuth2 access token; the credentials are named by environment variables.
struct Oauth2Config {
    std::string token_url;
    std::string grant = "refresh_token";  // exactly "client_credentials", or the refresh-token grant
    std::string client_id_env;
    std::string client_secret_env;
    std::optional<std::string> refresh_token_env;
    std::optional<std::string> scope;
    std::string header = "Authorization";
    std::string prefix = "Bearer ";

    friend bool operator==(const Oauth2Config&, const Oauth2Config&) = default;
};

// An HMAC-SHA256 signature of the request, keyed by an environment variable.
struct SignConfig {
    std::string secret_env;
    std::optional<std::string> header;  // exactly one of `header` and `query` is
    std::optional<std::string> query;   // required by the web-fetch tool
    std::string template_text = "{{ method }}{{ url }}{{ body }}";  // `template`
    std::string encoding = "hex";  // exactly "base64", or lower-case hexadecimal

    friend bool operator==(const SignConfig&, const SignConfig&) = default;
};

struct MultipartConfig {
    TextMap fields;  // part name to value template
    TextMap files;   // part name to the path of the file sent

    friend bool operator==(const MultipartConfig&, const MultipartConfig&) = default;
};

// A fetch profile file named by `extends`.
struct FetchProfile {
    std::optional<std::string> base_url;
    TextMap headers;

    friend bool operator==(const FetchProfile&, const FetchProfile&) = default;
};

struct FetchConfig {
    std::optional<std::string> url;      // the whole URL; wins over base, path and path_opt
    std::optional<std::string> base;
    std::optional<std::string> extends;  // a fetch profile, from the tool file's folder
    std::vector<std::string> path;
    std::vector<PathOpt> path_opt;
    TextMap query;
    TextMap fallback_query;  // a second request's query when the first found nothing
    std::map<std::string, pagedrift::LookupFilter> filters;
    std::string method = "GET";
    std::optional<std::string> body;
    std::optional<Json> json;
    bool omit_empty = false;
    std::optional<TextMap> form;
    std::optional<MultipartConfig> multipart;
    std::optional<std::uint64_t> timeout_secs;  // 15 when absent
    std::uint64_t cache_ttl_secs = 0;           // 0: never reuse a response
    std::uint64_t retries = 3;
    std::uint64_t backoff_ms = 3000;
    TextMap headers;
    std::optional<FetchAuthConfig> auth;
    std::optional<Oauth2Config> oauth2;
    std::optional<SignConfig> sign;
    bool follow_redirects = true;
    bool preserve_method = false;
    bool cookies = true;
    std::optional<PaginationConfig> pagination;

    friend bool operator==(const FetchConfig&, const FetchConfig&) = default;
};

// A fetch profile file's text.
Result<FetchProfile, config::ConfigError> read_fetch_profile(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::PaginationConfig);
CORVANE_CONFIG_RECORD(tools::FetchAuthConfig);
CORVANE_CONFIG_RECORD(tools::Oauth2Config);
CORVANE_CONFIG_RECORD(tools::SignConfig);
CORVANE_CONFIG_RECORD(tools::MultipartConfig);
CORVANE_CONFIG_RECORD(tools::FetchProfile);
CORVANE_CONFIG_RECORD(tools::FetchConfig);
}  // namespace corvane::config
