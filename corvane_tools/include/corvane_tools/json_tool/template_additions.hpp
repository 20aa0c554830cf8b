#pragma once
// Addition of the JSON tool's environment: the function
// path_segment(text, n), piece n counted from the end of a "/" path
// (trailing "/" removed; empty pieces and pieces ending in ":" skipped),
// or "" when there are not that many.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/jinja/environment.hpp"

namespace corvane::tools::json_tool {

std::string path_segment(std::string_view text, std::uint64_t n);
void add_json_tool_additions(jinja::EnvironmentBuilder& builder);

}  // namespace corvane::tools::json_tool
