// The parts of a fetch request and the fetch profile.
#include "corvane_tools/pagedrift/fetch_config.hpp"
#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::PaginationConfig> {
    using T = tools::PaginationConfig;
    static constexpr std::string_view name = "PaginationConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("token_field", &T::token_field, kRequired),
        field("token_param", &T::token_param),
        field("items_field", &T::items_field),
        field("max_items", &T::max_items).expecting("usize"),
        field("max_pages", &T::max_pages).expecting("usize"),
    };
};

template <>
struct Describe<tools::FetchAuthConfig> {
    using T = tools::FetchAuthConfig;
    static constexpr std::string_view name = "FetchAuthConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("token_url", &T::token_url, kRequired),
        field("method", &T::method),
        field("body", &T::body),
        field("json", &T::json),
        field("form", &T::form),
        field("headers", &T::headers),
        field("field", &T::field, kRequired),
        field("header", &T::header, kRequired),
        field("prefix", &T::prefix),
    };
};

template <>
struct Describe<tools::Oauth2Config> {
    using T = tools::Oauth2Config;
    static constexpr std::string_view name = "Oauth2Config";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("token_url", &T::token_url, kRequired),
        field("grant", &T::grant),
        field("client_id_env", &T::client_id_env, kRequired),
        field("client_secret_env", &T::client_secret_env, kRequired),
        field("refresh_token_env", &T::refresh_token_env),
        field("scope", &T::scope),
        field("header", &T::header),
        field("prefix", &T::prefix),
    };
};

template <>
struct Describe<tools::SignConfig> {
    using T = tools::SignConfig;
    static constexpr std::string_view name = "SignConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("secret_env", &T::secret_env, kRequired),
        field("header", &T::header),
        field("query", &T::query),
        field("template", &T::template_text),
        field("encoding", &T::encoding),
    };
};

template <>
struct Describe<tools::MultipartConfig> {
    using T = tools::MultipartConfig;
    static constexpr std::string_view name = "MultipartConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("fields", &T::fields),
        field("files", &T::files),
    };
};

template <>
struct Describe<tools::FetchProfile> {
    using T = tools::FetchProfile;
    static constexpr std::string_view name = "FetchProfile";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("base_url", &T::base_url),
        field("headers", &T::headers),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::PaginationConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FetchAuthConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::Oauth2Config)
CORVANE_CONFIG_RECORD_DEFINE(tools::SignConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::MultipartConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FetchProfile)

namespace corvane::tools {

Result<FetchProfile, config::ConfigError> read_fetch_profile(std::string_view text, std::string_view file) {
    return read_tool_yaml<FetchProfile>(text, file);
}

}  // namespace corvane::tools
