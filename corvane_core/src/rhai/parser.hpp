#pragma once
// Builds the syntax tree of a Rhai script.
#include <memory>
#include <string_view>

#include "ast.hpp"
#include "corvane/result.hpp"

namespace corvane::rhai {

struct ParseLimits {
    std::size_t max_expr_depth = 256;
    std::size_t max_fn_expr_depth = 256;
};

Result<std::shared_ptr<AstData>, SyntaxError> parse_script(std::string_view source, std::string name,
                                                           const ParseLimits& limits);

}  // namespace corvane::rhai
