#pragma once
// Optional path segments of a fetch request (`path_opt`): a segment
// template added when its condition on the call's input holds.
//
// The condition is written in one of three forms, told apart by their key
// and tried in this order: {has: name}, {equals: [name, value]} and
// {not: condition}. Other keys beside the form's own are passed over. The
// value is read as typed by YAML (a name must be a string), and a value
// that fits no form fails with one text, wherever the fault lies.
#include <string>
#include <utility>
#include <variant>

#include "corvane/config/boxed.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct WhenCondition {
    // The argument is present and set: a non-empty text, a non-zero number,
    // a boolean, a list or a mapping.
    struct Has {
        std::string has;
        friend bool operator==(const Has&, const Has&) = default;
    };
    // The argument equals the value, as JSON values of the same kind.
    struct Equals {
        std::pair<std::string, Json> equals;
        friend bool operator==(const Equals&, const Equals&) = default;
    };
    struct Not {
        config::Boxed<WhenCondition> not_;
        friend bool operator==(const Not&, const Not&) = default;
    };

    using Variant = std::variant<Has, Equals, Not>;
    Variant value;

    friend bool operator==(const WhenCondition&, const WhenCondition&) = default;
};

struct PathOpt {
    WhenCondition when;
    std::string value;  // the segment, a template over the call's input

    friend bool operator==(const PathOpt&, const PathOpt&) = default;
};

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::WhenCondition> {
    static constexpr std::string_view name = "WhenCondition";
    static constexpr bool untagged = true;
};

CORVANE_CONFIG_RECORD(tools::WhenCondition);
CORVANE_CONFIG_RECORD(tools::PathOpt);

}  // namespace corvane::config
