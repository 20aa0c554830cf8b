#pragma once
// The `warnings` list of a tool file, read into the tool's warning rules.
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/tool.hpp"

namespace corvane::config {

template <>
struct Describe<WarningRule> {
    using T = WarningRule;
    static constexpr std::string_view name = "WarningRule";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(empty_content),
        CORVANE_FIELD(contains),
        CORVANE_FIELD(failed),
        CORVANE_FIELD(message, kRequired),
    };
};

// The rules of a parsed tool file: each item of its `warnings` array that
// reads, in order; items that fail are left out without a message. No
// `warnings` array gives no rules.
std::vector<WarningRule> warning_rules_from_document(const Json& document);

}  // namespace corvane::config
