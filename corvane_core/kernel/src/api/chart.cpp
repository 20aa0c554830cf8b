/*
 * Converts chart types, series and specs to and from JSON. A chart type has its own reader, which
 * accepts two spellings and checks the name; the three read functions go through read_part, which
 * hands a failure back as plain text.
 */
#include "corvane/api/chart.hpp"

#include "corvane/config/write.hpp"
#include "read_parts.hpp"

namespace corvane::config {

Status ValueReader<api::ChartType>::read(ReadContext& cx, const Node* node, api::ChartType& out) {
    auto r = cx.resolve(node);
    if (!r) return Err{std::move(r.error())};
    const Node* n = *r;
    std::string name;
    if (n->kind == NodeKind::String) {
        name = n->text;
    } else if (n->kind == NodeKind::Map) {
        // Checked before entries[0] is touched, so an empty map fails here as well as one with two
        // members.
        if (n->entries.size() != 1) return Err{cx.invalid_length(n, n->entries.size(), "map with a single key")};
        const auto& [key, value] = n->entries[0];
        auto k = cx.resolve(key);
        if (!k) return Err{std::move(k.error())};
        if ((*k)->kind != NodeKind::String) return Err{cx.invalid_type(*k, "variant identifier")};
        auto v = cx.resolve(value);
        if (!v) return Err{std::move(v.error())};
        // Null and an empty map both mean a bare name; a number, a list or a filled map under the
        // key is refused.
        const bool unit = (*v)->kind == NodeKind::Null || ((*v)->kind == NodeKind::Map && (*v)->entries.empty());
        if (!unit) return Err{cx.invalid_type(*v, "unit variant")};
        name = (*k)->text;
    } else {
        return Err{cx.invalid_type(n, "string or map")};
    }
    // Both spellings meet here, and out is written only once the name is known.
    if (auto t = from_text<api::ChartType>(name)) {
        out = *t;
        return {};
    }
    return Err{cx.unknown_variant(n, name, variant_names<api::ChartType>())};
}

}  // namespace corvane::config

namespace corvane::api {

Json serialize(ChartType type) { return std::string(config::to_text(type)); }

Result<ChartType, std::string> deserialize_chart_type(const Json& value) { return detail::read_part<ChartType>(value); }

Json ChartSeries::serialize() const { return config::json_value(*this); }

Result<ChartSeries, std::string> ChartSeries::deserialize(const Json& value) {
    return detail::read_part<ChartSeries>(value);
}

Json ChartSpec::serialize() const { return config::json_value(*this); }

Result<ChartSpec, std::string> ChartSpec::deserialize(const Json& value) { return detail::read_part<ChartSpec>(value); }

}  // namespace corvane::api
