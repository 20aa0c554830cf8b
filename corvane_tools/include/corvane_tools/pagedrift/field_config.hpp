#pragma once
// The extraction rules of a web-fetch tool (`extract`): each entry names an
// output field and the rule that gives its value. An entry is read as a JSON
// value first, so its values keep JSON's kinds, and its form follows from
// its keys: `compute` makes a computed field, otherwise `array_match` or
// `collect_all` a field taken from an array, anything else a field taken by
// path. All three refuse a key they do not declare.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools {

// The count of `take` and `skip`: a number, or a template that renders one.
struct TransformCount {
    std::variant<std::uint64_t, std::string> value;
    friend bool operator==(const TransformCount&, const TransformCount&) = default;
};

// One step that post-processes an extracted value: a mapping of one key
// (`lookup`, `truncate`, `take`, `skip`, `filter`) or the name of a step
// without argument.
struct ValueTransform {
    struct Lookup {
        std::map<std::string, std::string> table;
        friend bool operator==(const Lookup&, const Lookup&) = default;
    };
    struct Truncate {
        std::uint64_t chars = 0;
        friend bool operator==(const Truncate&, const Truncate&) = default;
    };
    struct Take {
        TransformCount count;
        friend bool operator==(const Take&, const Take&) = default;
    };
    struct Skip {
        TransformCount count;
        friend bool operator==(const Skip&, const Skip&) = default;
    };
    struct Filter {
        std::string expression;  // a condition template over `item` and `input`
        friend bool operator==(const Filter&, const Filter&) = default;
    };
    enum class Simple : std::uint8_t { Len, NotNull, Bool, Int, Transliterate, StripHtml };

    using Variant = std::variant<Lookup, Truncate, Take, Skip, Filter, Simple>;
    Variant value;

    static constexpr std::array<std::string_view, 5> kWithArgument{"lookup", "truncate", "take", "skip", "filter"};
    static constexpr std::array<std::string_view, 6> kSimple{"len", "not_null", "bool", "int", "transliterate",
                                                            "strip_html"};

    friend bool operator==(const ValueTransform&, const ValueTransform&) = default;
};

// A `transform`: one step, or a list of steps in order.
struct TransformList {
    std::vector<ValueTransform> steps;
    friend bool operator==(const TransformList&, const TransformList&) = default;
};

// The condition of a computed rule, named by `op`: a mapping, or a list of
// the op and then the values in key order.
struct ComputeCondition {
    // The pointer finds a value other than null.
    struct NotNull {
        std::string pointer;
        friend bool operator==(const NotNull&, const NotNull&) = default;
    };
    // The pointer finds a value equal to `value` (null is a value).
    struct Equals {
        std::string pointer;
        Json value;
        friend bool operator==(const Equals&, const Equals&) = default;
    };

    using Variant = std::variant<NotNull, Equals>;
    static constexpr std::array<std::string_view, 2> kTags{"not_null", "equals"};
    Variant value;

    friend bool operator==(const ComputeCondition&, const ComputeCondition&) = default;
};

// {when, then}, or [when, then].
struct ComputeRule {
    ComputeCondition when;
    Json then_;  // `then`: the value when the condition holds (null included)

    friend bool operator==(const ComputeRule&, const ComputeRule&) = default;
};

// The `then` of the first rule that holds, else `default` (else null).
struct ComputeField {
    std::vector<ComputeRule> compute;
    std::optional<Json> default_value;  // `default`

    friend bool operator==(const ComputeField&, const ComputeField&) = default;
};

// A value taken by path. As an item field also written as a text (the
// pointer) or as a list of up to four values in key order.
struct SimpleFieldMap {
    std::optional<std::string> pointer;
    std::optional<std::string> value;    // a path inside what `pointer` found
    std::optional<Json> fallback;        // when the result is missing or null
    std::optional<TransformList> transform;

    friend bool operator==(const SimpleFieldMap&, const SimpleFieldMap&) = default;
};

// A value taken from the items of an array.
struct ArrayField {
    std::string pointer;                            // the array
    config::OrderedMap<Json> array_match;           // an item matches when every member equals
    bool collect_all = false;                       // every matching item, else the first
    std::optional<config::OrderedMap<SimpleFieldMap>> item_fields;
    std::optional<std::string> value;               // a path inside the matching item
    std::optional<TransformList> transform;

    friend bool operator==(const ArrayField&, const ArrayField&) = default;
};

struct FieldConfig {
    using Variant = std::variant<ComputeField, ArrayField, SimpleFieldMap>;
    Variant value;

    friend bool operator==(const FieldConfig&, const FieldConfig&) = default;
};

namespace pagedrift {

// One step of a `transform`, already a JSON value.
Result<ValueTransform, std::string> parse_transform(const Json& value);

// One `extract` entry, already a JSON value.
Result<FieldConfig, std::string> read_field_config(const Json& value);

}  // namespace pagedrift

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::ComputeCondition> {
    static constexpr std::string_view name = "ComputeCondition";
    static constexpr bool tagged = true;
    static constexpr std::string_view tag_key = "op";
};

CORVANE_CONFIG_RECORD(tools::TransformCount);
CORVANE_CONFIG_RECORD(tools::ValueTransform);
CORVANE_CONFIG_RECORD(tools::TransformList);
CORVANE_CONFIG_RECORD(tools::ComputeCondition);
CORVANE_CONFIG_RECORD(tools::ComputeRule);
CORVANE_CONFIG_RECORD(tools::ComputeField);
CORVANE_CONFIG_RECORD(tools::SimpleFieldMap);
CORVANE_CONFIG_RECORD(tools::ArrayField);
CORVANE_CONFIG_RECORD(tools::FieldConfig);

}  // namespace corvane::config
