#pragma once
// Addition of the RSS search tool's URL environment: `urlencode`, taking
// exactly its input, percent-encoded as pagedrift::url_encode does.
#include "corvane/jinja/environment.hpp"

namespace corvane::jinja::addons {

void add_rss_additions(EnvironmentBuilder& builder);

}  // namespace corvane::jinja::addons
