#include "corvane_tools/browser/step.hpp"

namespace corvane::config {

template <>
struct Describe<tools::Step::Goto> {
    static constexpr std::string_view name = "Step::Goto";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("url", &tools::Step::Goto::url, kRequired)};
};

template <>
struct Describe<tools::Step::Wait> {
    static constexpr std::string_view name = "Step::Wait";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("ms", &tools::Step::Wait::ms),
        field("selector", &tools::Step::Wait::selector),
    };
};

template <>
struct Describe<tools::Step::Click> {
    static constexpr std::string_view name = "Step::Click";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("selector", &tools::Step::Click::selector, kRequired)};
};

template <>
struct Describe<tools::Step::Type> {
    static constexpr std::string_view name = "Step::Type";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("selector", &tools::Step::Type::selector, kRequired),
        field("text", &tools::Step::Type::text, kRequired),
    };
};

template <>
struct Describe<tools::Step::Check> {
    static constexpr std::string_view name = "Step::Check";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("selector", &tools::Step::Check::selector, kRequired),
        field("checked", &tools::Step::Check::checked),
    };
};

template <>
struct Describe<tools::Step::Eval> {
    static constexpr std::string_view name = "Step::Eval";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("script", &tools::Step::Eval::script, kRequired)};
};

template <>
struct Describe<tools::Step::Screenshot> {
    static constexpr std::string_view name = "Step::Screenshot";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("name", &tools::Step::Screenshot::name, kRequired)};
};

template <>
struct Describe<tools::Step::Pdf> {
    static constexpr std::string_view name = "Step::Pdf";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("name", &tools::Step::Pdf::name, kRequired)};
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::Step)
