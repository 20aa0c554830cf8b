/*
 * Builds a list of SQL placeholders: 3 gives "?, ?, ?" and 0 gives an empty string.
 */
#include "corvane/duckdb/sql_text.hpp"

namespace corvane::duckdb {

std::string placeholder_list(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

}  // namespace corvane::duckdb
