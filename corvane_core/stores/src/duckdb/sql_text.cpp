/*
 * Builds pieces of SQL text: placeholders for bound values, and quoted literals and names.
 */
#include "corvane/duckdb/sql_text.hpp"

namespace corvane::duckdb {
namespace {

// The text between two `quote`s, each `quote` inside doubled.
std::string quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out.push_back(c);
        if (c == quote) out.push_back(quote);
    }
    out.push_back(quote);
    return out;
}

}  // namespace

std::string placeholder_list(std::size_t count) {
    std::string out;
    // A count of 3 gives "?, ?, ?"; 0 gives an empty string.
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

// The text it's becomes 'it''s'.
std::string string_literal(std::string_view text) { return quoted(text, '\''); }

std::string quoted_name(std::string_view name) { return quoted(name, '"'); }

}  // namespace corvane::duckdb
