#pragma once
// The key under which every registry of DuckDB connections finds a database file.
#include <string>
#include <string_view>

namespace corvane::duckdb {

// The connection key of a database path: the file name joined to the
// canonical absolute form of its parent directory (the parent as written when
// it cannot be resolved, typically because it does not exist yet); a path
// without a directory part (a bare file name, ":memory:") is its own key.
// Repeated separators, a trailing separator and "." components make no
// difference; letter case does. Only reads the file system; never fails.
std::string canonical_key(std::string_view path);

}  // namespace corvane::duckdb
