// The database worker the DuckDB tool starts: it serves one database for SQL
// a model wrote, confined to that database (corvane/duckdb/box.hpp), on its
// standard input and output. Not meant to be run by hand.
#include <unistd.h>

#include "corvane/duckdb/box.hpp"

int main() { return corvane::duckdb::serve_box(STDIN_FILENO, STDOUT_FILENO); }
