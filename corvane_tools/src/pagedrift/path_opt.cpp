#include "corvane_tools/pagedrift/path_opt.hpp"

namespace corvane::config {

template <>
struct Describe<tools::WhenCondition::Has> {
    using T = tools::WhenCondition::Has;
    static constexpr std::string_view name = "Has";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(has, kRequired)};
};

template <>
struct Describe<tools::WhenCondition::Equals> {
    using T = tools::WhenCondition::Equals;
    static constexpr std::string_view name = "Equals";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(equals, kRequired)};
};

template <>
struct Describe<tools::WhenCondition::Not> {
    static constexpr std::string_view name = "Not";
    static constexpr auto fields = std::tuple{field("not", &tools::WhenCondition::Not::not_, kRequired)};
};

template <>
struct Describe<tools::PathOpt> {
    using T = tools::PathOpt;
    static constexpr std::string_view name = "PathOpt";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(when, kRequired),
        CORVANE_FIELD(value, kRequired),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::WhenCondition)
CORVANE_CONFIG_RECORD_DEFINE(tools::PathOpt)
