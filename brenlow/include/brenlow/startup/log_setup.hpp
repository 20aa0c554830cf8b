#pragma once
// The server's log filter: the directives of the CORVANE_LOG variable
// combined with `logging.filter` of server.yaml.
//
//   1. The variable's text is split at commas; empty pieces are skipped and a
//      piece that is no directive is reported ("ignoring `piece`: reason").
//   2. When the variable gave no directive at all, "error" (every target)
//      is added.
//   3. The configured text is split at commas, each piece trimmed, empty
//      pieces skipped; each directive is added in order, so it replaces a
//      directive of the variable for the same target. A piece that is no
//      directive is reported as a WARNING and skipped.
//
// With the variable unset and the default "corvane=debug", the corvane_*
// targets log at debug and every other target (brenlow included) errors only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/log/filter.hpp"

namespace brenlow::startup {

struct LogFilterPlan {
    corvane::log::Filter filter;
    // Lines for standard error (without line breaks), in order.
    std::vector<std::string> notices;
};

// Pure: `env_value` is the variable's text (nothing when unset or not valid
// text), `configured` the `logging.filter` text.
LogFilterPlan compose_log_filter(std::optional<std::string_view> env_value, std::string_view configured);

// Reads CORVANE_LOG, composes the filter with `configured`, prints the notices
// on standard error and installs the filter for the console output. Never fails.
void setup_logging(std::string_view configured);

}  // namespace brenlow::startup
