#pragma once
// Reading the payload types from JSON values with the typed reader.
#include <string>
#include <utility>

#include "corvane/api/chart.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/tagged.hpp"

namespace corvane::config {

// A chart type also comes as an object whose one member names it, with null
// or an empty object as its value.
template <>
struct ValueReader<api::ChartType> {
    static Status read(ReadContext& cx, const Node* node, api::ChartType& out);
};

}  // namespace corvane::config

namespace corvane::api::detail {

template <class T>
Result<T, std::string> read_part(const Json& value) {
    auto r = config::read_json_value<T>(value);
    if (!r) return Err{r.error().text()};
    return std::move(*r);
}

}  // namespace corvane::api::detail
