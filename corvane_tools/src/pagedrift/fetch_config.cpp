#include "corvane_tools/pagedrift/fetch_config.hpp"

namespace corvane::config {

template <>
struct Describe<tools::FetchConfig> {
    using T = tools::FetchConfig;
    static constexpr std::string_view name = "FetchConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(url),
        CORVANE_FIELD(base),
        CORVANE_FIELD(extends),
        CORVANE_FIELD(path),
        CORVANE_FIELD(path_opt),
        CORVANE_FIELD(query),
        CORVANE_FIELD(fallback_query),
        CORVANE_FIELD(filters),
        CORVANE_FIELD(method),
        CORVANE_FIELD(body),
        CORVANE_FIELD(json),
        CORVANE_FIELD(omit_empty),
        CORVANE_FIELD(form),
        CORVANE_FIELD(multipart),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(cache_ttl_secs),
        CORVANE_FIELD(retries).expecting("usize"),
        CORVANE_FIELD(backoff_ms),
        CORVANE_FIELD(headers),
        CORVANE_FIELD(auth),
        CORVANE_FIELD(oauth2),
        CORVANE_FIELD(sign),
        CORVANE_FIELD(follow_redirects),
        CORVANE_FIELD(preserve_method),
        CORVANE_FIELD(cookies),
        CORVANE_FIELD(pagination),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::FetchConfig)
