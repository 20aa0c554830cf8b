#pragma once
// Pieces of statement text built at run time. Only constant texts and these
// placeholder lists are ever written into a statement; values are bound.
#include <cstddef>
#include <string>

namespace corvane::duckdb {

// "?" repeated `count` times, joined by ", ".
std::string placeholder_list(std::size_t count);

}  // namespace corvane::duckdb
