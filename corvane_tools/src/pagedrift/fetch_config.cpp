#include "corvane_tools/pagedrift/fetch_config.hpp"

namespace corvane::config {

template <>
struct Describe<tools::FetchConfig> {
    using T = tools::FetchConfig;
    static constexpr std::string_view name = "FetchConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("url", &T::url),
        field("base", &T::base),
        field("extends", &T::extends),
        field("path", &T::path),
        field("path_opt", &T::path_opt),
        field("query", &T::query),
        field("fallback_query", &T::fallback_query),
        field("filters", &T::filters),
        field("method", &T::method),
        field("body", &T::body),
        field("json", &T::json),
        field("omit_empty", &T::omit_empty),
        field("form", &T::form),
        field("multipart", &T::multipart),
        field("timeout_secs", &T::timeout_secs),
        field("cache_ttl_secs", &T::cache_ttl_secs),
        field("retries", &T::retries).expecting("usize"),
        field("backoff_ms", &T::backoff_ms),
        field("headers", &T::headers),
        field("auth", &T::auth),
        field("oauth2", &T::oauth2),
        field("sign", &T::sign),
        field("follow_redirects", &T::follow_redirects),
        field("preserve_method", &T::preserve_method),
        field("cookies", &T::cookies),
        field("pagination", &T::pagination),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::FetchConfig)
