#pragma once
// Pieces of statement text built at run time. Only constant texts and these
// placeholder lists are ever written into a statement; values are bound.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::duckdb {

// "?" repeated `count` times, joined by ", ".
std::string placeholder_list(std::size_t count);

// The text as a SQL string literal: in single quotes, each single quote
// inside doubled. For texts from configuration where a statement cannot
// take a parameter (a JSON path, a setting); values from callers are bound.
std::string string_literal(std::string_view text);

// A name as a SQL identifier: in double quotes, each double quote inside
// doubled. For the names of a database's own tables, read from its
// catalog.
std::string quoted_name(std::string_view name);

}  // namespace corvane::duckdb
