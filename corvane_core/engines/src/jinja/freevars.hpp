#pragma once
// Static listing of the variables a template reads from its context.
#include <string>
#include <vector>

#include "ast.hpp"

namespace corvane::jinja::detail {

// Names read before the template binds them itself (set, for, macro
// parameters, with), sorted and unique. Names of the environment's global
// functions and globals are left out. The analysis is conservative: a name
// bound only inside an `if` branch or a loop still counts as free when read
// after it.
std::vector<std::string> free_variables(const Program& program);

}  // namespace corvane::jinja::detail
