#pragma once
// Text values bound, in order, to the `?` of a statement over the event
// database.
#include <string>
#include <vector>

#include "corvane/duckdb/param.hpp"

namespace corvane::tools::trace_tool {

inline duckdb::Params text_params(const std::vector<std::string>& values) {
    duckdb::Params params;
    params.reserve(values.size());
    for (const auto& v : values) params.emplace_back(v);
    return params;
}

}  // namespace corvane::tools::trace_tool
