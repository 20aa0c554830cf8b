// The extraction rules: their forms, the choice between them and the
// conditions of computed rules.
#include "corvane_tools/pagedrift/field_config.hpp"

#include "corvane/config/json_first.hpp"

namespace corvane::config {

using tools::ArrayField;
using tools::ComputeCondition;
using tools::ComputeField;
using tools::ComputeRule;
using tools::SimpleFieldMap;

template <>
struct Describe<ComputeCondition::NotNull> {
    using T = ComputeCondition::NotNull;
    static constexpr std::string_view name = "ComputeCondition::NotNull";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(pointer, kRequired)};
};

template <>
struct Describe<ComputeCondition::Equals> {
    using T = ComputeCondition::Equals;
    static constexpr std::string_view name = "ComputeCondition::Equals";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pointer, kRequired),
        CORVANE_FIELD(value, kRequired),
    };
};

template <>
struct Describe<ComputeRule> {
    using T = ComputeRule;
    static constexpr std::string_view name = "ComputeRule";
    static constexpr bool strict = true;
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(when, kRequired),
        field("then", &T::then_, kRequired),
    };
};

template <>
struct Describe<ComputeField> {
    using T = ComputeField;
    static constexpr std::string_view name = "ComputeField";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(compute, kRequired),
        field("default", &T::default_value),
    };
};

template <>
struct Describe<SimpleFieldMap> {
    using T = SimpleFieldMap;
    static constexpr std::string_view name = "SimpleFieldMap";
    static constexpr bool strict = true;
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pointer),
        CORVANE_FIELD(value),
        CORVANE_FIELD(fallback),
        CORVANE_FIELD(transform),
    };
};

template <>
struct Describe<ArrayField> {
    using T = ArrayField;
    static constexpr std::string_view name = "ArrayField";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pointer, kRequired),
        CORVANE_FIELD(array_match),
        CORVANE_FIELD(collect_all),
        CORVANE_FIELD(item_fields),
        CORVANE_FIELD(value),
        CORVANE_FIELD(transform),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ComputeCondition)
CORVANE_CONFIG_RECORD_DEFINE(tools::ComputeRule)
CORVANE_CONFIG_RECORD_DEFINE(tools::ComputeField)
CORVANE_CONFIG_RECORD_DEFINE(tools::ArrayField)

namespace corvane::config {

// An item field: a text is the pointer alone.
Status ValueReader<SimpleFieldMap>::read(ReadContext& cx, const Node* node, SimpleFieldMap& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    if ((*r)->kind == NodeKind::String) {
        out = SimpleFieldMap{};
        out.pointer = (*r)->text;
        return {};
    }
    return read_struct(cx, node, out);
}

Json ValueWriter<SimpleFieldMap>::write(const SimpleFieldMap& value, const WriteOptions& options) {
    return write_struct(value, options);
}

namespace {

// The form an entry's keys select, read from the entry's JSON value.
Status read_field_value(const Json& value, tools::FieldConfig& out) {
    if (!value.is_object()) return Err{make_error("field config must be a mapping")};
    auto read_as = [&](auto form) -> Status {
        if (auto st = read_from_json(value, form); !st) return st;
        out.value = std::move(form);
        return {};
    };
    if (value.contains("compute")) return read_as(ComputeField{});
    if (value.contains("array_match") || value.contains("collect_all")) return read_as(ArrayField{});
    return read_as(SimpleFieldMap{});
}

}  // namespace

Status ValueReader<tools::FieldConfig>::read(ReadContext& cx, const Node* node, tools::FieldConfig& out) {
    return read_json_first(cx, node, [&](const Json& value) { return read_field_value(value, out); });
}

Json ValueWriter<tools::FieldConfig>::write(const tools::FieldConfig& value, const WriteOptions& options) {
    return std::visit([&](const auto& form) { return write_value(form, options); }, value.value);
}

}  // namespace corvane::config

namespace corvane::tools::pagedrift {

Result<FieldConfig, std::string> read_field_config(const Json& value) {
    FieldConfig out;
    if (auto st = config::read_field_value(value, out); !st) return Err{st.error().text()};
    return out;
}

}  // namespace corvane::tools::pagedrift
