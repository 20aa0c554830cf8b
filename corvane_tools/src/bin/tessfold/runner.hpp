#pragma once
// The office-document runner: like the tool-configuration runner it builds
// one tool file with the server's tool factories and calls it once, but its
// report is plain sections, with the display data a result carries.
#include <string>
#include <vector>

#include "common/tool_runner.hpp"

namespace corvane::devcli::tessfold {

std::string usage();

ParsedArgs parse_args(const std::vector<std::string>& args);

// The whole run; the exit status.
int main(const std::vector<std::string>& args);

}  // namespace corvane::devcli::tessfold
