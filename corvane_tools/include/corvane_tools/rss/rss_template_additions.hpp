#pragma once
// Addition of the RSS search tool's URL environment: `urlencode`, taking
// exactly its input, percent-encoded as pagedrift::url_encode does.
#include "corvane/jinja/environment.hpp"

namespace corvane::tools::rss_search {

void add_rss_additions(jinja::EnvironmentBuilder& builder);

}  // namespace corvane::tools::rss_search
