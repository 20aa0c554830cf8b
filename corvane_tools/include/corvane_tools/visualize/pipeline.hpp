#pragma once
// The visualize tool's data pipeline: rows filtered, aggregated (optionally
// grouped), sorted and limited, then shaped as a chart or a table block.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::visualize_tool {

// A block (table or chart, JSON form) and the compact JSON text for the model.
struct BuiltBlock {
    Json block;
    std::string content;
};

// The number of a value: a JSON number, or a string that (trimmed) is a
// plain decimal number with optional sign, fraction and exponent, or inf,
// infinity or nan in any case. Never hexadecimal, never trailing text.
std::optional<double> numeric_view(const Json& value);
// A string's own text; any other value as compact JSON.
std::string text_view(const Json& value);
// Numbers when both values have one (NaN compares equal), else text bytes.
int compare_values(const Json& a, const Json& b);
// One filter condition on a present field value.
bool match_condition(const Json& value, std::string_view op, const Json& operand);
// The field names of one metric key (`sum`, `avg`, `min`, `max`).
std::vector<std::string> metric_fields(const Json& aggregate, std::string_view key);
bool is_chart_type(std::string_view text);

Result<BuiltBlock, std::string> run_pipeline(const Json& args, std::vector<Json> rows);

}  // namespace corvane::tools::visualize_tool
