#pragma once
// The tool-configuration runner: one tool file built by the server's tool
// factories, called once with the given arguments, and a framed report of
// what the model and the user would see.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool_runner.hpp"

namespace corvane::devcli::pagedrift {

// The usage text, as written to standard error.
std::string usage();

ParsedArgs parse_args(const std::vector<std::string>& args);

// Characters of the text divided by four, the remainder dropped.
std::size_t estimate_tokens(std::string_view text);

// The whole run; the exit status.
int main(const std::vector<std::string>& args);

}  // namespace corvane::devcli::pagedrift
