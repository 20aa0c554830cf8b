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
        CORVANE_FIELD(token_field, kRequired),
        CORVANE_FIELD(token_param),
        CORVANE_FIELD(items_field),
        CORVANE_FIELD(max_items).expecting("usize"),
        CORVANE_FIELD(max_pages).expecting("usize"),
    };
};

template <>
struct Describe<tools::FetchAuthConfig> {
    using T = tools::FetchAuthConfig;
    static constexpr std::string_view name = "FetchAuthConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_url, kRequired),
        CORVANE_FIELD(method),
        CORVANE_FIELD(body),
        CORVANE_FIELD(json),
        CORVANE_FIELD(form),
        CORVANE_FIELD(headers),
        CORVANE_FIELD(field, kRequired),
        CORVANE_FIELD(header, kRequired),
        CORVANE_FIELD(prefix),
    };
};

template <>
struct Describe<tools::Oauth2Config> {
    using T = tools::Oauth2Config;
    static constexpr std::string_view name = "Oauth2Config";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_url, kRequired),
        CORVANE_FIELD(grant),
        CORVANE_FIELD(client_id_env, kRequired),
        CORVANE_FIELD(client_secret_env, kRequired),
        CORVANE_FIELD(refresh_token_env),
        CORVANE_FIELD(scope),
        CORVANE_FIELD(header),
        CORVANE_FIELD(prefix),
    };
};

template <>
struct Describe<tools::SignConfig> {
    using T = tools::SignConfig;
    static constexpr std::string_view name = "SignConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(secret_env, kRequired),
        CORVANE_FIELD(header),
        CORVANE_FIELD(query),
        field("template", &T::template_text),
        CORVANE_FIELD(encoding),
    };
};

template <>
struct Describe<tools::MultipartConfig> {
    using T = tools::MultipartConfig;
    static constexpr std::string_view name = "MultipartConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(fields),
        CORVANE_FIELD(files),
    };
};

template <>
struct Describe<tools::FetchProfile> {
    using T = tools::FetchProfile;
    static constexpr std::string_view name = "FetchProfile";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(base_url),
        CORVANE_FIELD(headers),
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
