/*
 * Describes the kinds of browser step to the configuration code. Each Describe specialization
 * gives one Step alternative a name and a tuple of its fields, with kRequired on those that must
 * be given, and the macro at the end defines the record for Step as a whole. A new kind of step
 * needs a specialization of its own here.
 */
#include "corvane_tools/browser/step.hpp"

namespace corvane::config {

template <>
struct Describe<tools::Step::Goto> {
    using T = tools::Step::Goto;
    static constexpr std::string_view name = "Step::Goto";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(url, kRequired)};
};

// Neither field is marked required, so these marks alone do not rule out a wait that names neither
// a time nor a selector.
template <>
struct Describe<tools::Step::Wait> {
    using T = tools::Step::Wait;
    static constexpr std::string_view name = "Step::Wait";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(ms),
        CORVANE_FIELD(selector),
    };
};

template <>
struct Describe<tools::Step::Click> {
    using T = tools::Step::Click;
    static constexpr std::string_view name = "Step::Click";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(selector, kRequired)};
};

template <>
struct Describe<tools::Step::Type> {
    using T = tools::Step::Type;
    static constexpr std::string_view name = "Step::Type";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(selector, kRequired),
        CORVANE_FIELD(text, kRequired),
    };
};

// Only the selector is required; `checked` may be left out.
template <>
struct Describe<tools::Step::Check> {
    using T = tools::Step::Check;
    static constexpr std::string_view name = "Step::Check";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(selector, kRequired),
        CORVANE_FIELD(checked),
    };
};

template <>
struct Describe<tools::Step::Eval> {
    using T = tools::Step::Eval;
    static constexpr std::string_view name = "Step::Eval";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(script, kRequired)};
};

template <>
struct Describe<tools::Step::Screenshot> {
    using T = tools::Step::Screenshot;
    static constexpr std::string_view name = "Step::Screenshot";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name, kRequired)};
};

template <>
struct Describe<tools::Step::Pdf> {
    using T = tools::Step::Pdf;
    static constexpr std::string_view name = "Step::Pdf";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(name, kRequired)};
};

}  // namespace corvane::config

// Kept below the specializations: C++ wants an explicit specialization declared before the first
// use that would instantiate the template.
CORVANE_CONFIG_RECORD_DEFINE(tools::Step)
