#pragma once
// Builds the syntax tree of a Rhai script.
#include <memory>
#include <string_view>
#include <vector>

#include "ast.hpp"
#include "corvane/util/result.hpp"

namespace corvane::rhai {

struct ParseLimits {
    std::size_t max_expr_depth = 256;
    std::size_t max_fn_expr_depth = 256;
};

// Where a script text given to `eval` runs: it calls the functions of the
// script around it and sees the variables in scope there.
struct EvalSite {
    const AstData* parent = nullptr;
    std::vector<std::string> variables;
    std::string closure_tag;  // keeps the names of its closures apart from every other script's
};

Result<std::shared_ptr<AstData>, SyntaxError> parse_script(std::string_view source, std::string name,
                                                           const ParseLimits& limits, const EvalSite* site = nullptr);

}  // namespace corvane::rhai
