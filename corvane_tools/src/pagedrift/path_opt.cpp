#include "corvane_tools/pagedrift/path_opt.hpp"

namespace corvane::config {

template <>
struct Describe<tools::WhenCondition::Has> {
    static constexpr std::string_view name = "Has";
    static constexpr auto fields = std::tuple{field("has", &tools::WhenCondition::Has::has, kRequired)};
};

template <>
struct Describe<tools::WhenCondition::Equals> {
    static constexpr std::string_view name = "Equals";
    static constexpr auto fields = std::tuple{field("equals", &tools::WhenCondition::Equals::equals, kRequired)};
};

template <>
struct Describe<tools::WhenCondition::Not> {
    static constexpr std::string_view name = "Not";
    static constexpr auto fields = std::tuple{field("not", &tools::WhenCondition::Not::not_, kRequired)};
};

template <>
struct Describe<tools::PathOpt> {
    static constexpr std::string_view name = "PathOpt";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("when", &tools::PathOpt::when, kRequired),
        field("value", &tools::PathOpt::value, kRequired),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::WhenCondition)
CORVANE_CONFIG_RECORD_DEFINE(tools::PathOpt)
