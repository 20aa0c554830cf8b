#pragma once
// The parts of a chart block: the chart, its kind and its data series.
//
// Written by their declarations (below) as JSON objects whose members come
// out in ascending order of their names at every depth, an absent optional
// left out; read from a JSON object (members by exact name, unknown members
// ignored) or from an array of the members' values in declared order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::api {

enum class ChartType : std::uint8_t { Bar, Line, Area, Pie, Scatter };

Json serialize(ChartType type);  // its lower-case name
// A name, or an object whose one member is a name with a null or empty-object value.
Result<ChartType, std::string> deserialize_chart_type(const Json& value);

struct ChartSeries {
    std::string name;          // required
    std::vector<Json> values;  // in the order of the chart's labels

    Json serialize() const;
    static Result<ChartSeries, std::string> deserialize(const Json& value);
    friend bool operator==(const ChartSeries&, const ChartSeries&) = default;
};

struct ChartSpec {
    ChartType type = ChartType::Bar;
    std::optional<std::string> title;
    std::vector<Json> labels;
    std::vector<ChartSeries> series;
    std::optional<Json> options;  // free-form, passed to the renderers as it is

    Json serialize() const;
    static Result<ChartSpec, std::string> deserialize(const Json& value);
    friend bool operator==(const ChartSpec&, const ChartSpec&) = default;
};

}  // namespace corvane::api

namespace corvane::config {

template <>
struct Describe<api::ChartType> {
    static constexpr std::string_view name = "ChartType";
    static constexpr std::array variants{
        named(api::ChartType::Bar, "bar"),  named(api::ChartType::Line, "line"),
        named(api::ChartType::Area, "area"), named(api::ChartType::Pie, "pie"),
        named(api::ChartType::Scatter, "scatter"),
    };
};

template <>
struct Describe<api::ChartSeries> {
    using T = api::ChartSeries;
    static constexpr std::string_view name = "ChartSeries";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(values),
    };
};

template <>
struct Describe<api::ChartSpec> {
    using T = api::ChartSpec;
    static constexpr std::string_view name = "ChartSpec";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(type), CORVANE_FIELD(title, kOmitEmpty), CORVANE_FIELD(labels), CORVANE_FIELD(series),
        CORVANE_FIELD(options, kOmitEmpty),
    };
};

}  // namespace corvane::config
