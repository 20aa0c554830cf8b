#pragma once
// One step of a browser tool, named by its `type`: a mapping with `type`
// anywhere among the step's keys, or a sequence of the type and then the
// step's values in key order. The values are read as typed by YAML, so a
// text that looks like a number, a boolean or null must be quoted.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/config/record.hpp"

namespace corvane::tools {

struct Step {
    struct Goto {
        std::string url;
        friend bool operator==(const Goto&, const Goto&) = default;
    };
    // Without a selector a pause of `ms`; with one, the longest wait for it.
    struct Wait {
        std::uint64_t ms = 0;
        std::optional<std::string> selector;
        friend bool operator==(const Wait&, const Wait&) = default;
    };
    struct Click {
        std::string selector;
        friend bool operator==(const Click&, const Click&) = default;
    };
    struct Type {
        std::string selector;
        std::string text;
        friend bool operator==(const Type&, const Type&) = default;
    };
    struct Check {
        std::string selector;
        bool checked = true;
        friend bool operator==(const Check&, const Check&) = default;
    };
    struct Eval {
        std::string script;
        friend bool operator==(const Eval&, const Eval&) = default;
    };
    struct Screenshot {
        std::string name;
        friend bool operator==(const Screenshot&, const Screenshot&) = default;
    };
    struct Pdf {
        std::string name;
        friend bool operator==(const Pdf&, const Pdf&) = default;
    };

    using Variant = std::variant<Goto, Wait, Click, Type, Check, Eval, Screenshot, Pdf>;
    static constexpr std::array<std::string_view, 8> kTags{"goto", "wait",  "click",      "type",
                                                           "check", "eval", "screenshot", "pdf"};
    Variant value;

    friend bool operator==(const Step&, const Step&) = default;
};

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::Step> {
    static constexpr std::string_view name = "Step";
    static constexpr bool tagged = true;
};

CORVANE_CONFIG_RECORD(tools::Step);

}  // namespace corvane::config
