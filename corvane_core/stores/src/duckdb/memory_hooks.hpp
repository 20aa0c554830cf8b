#pragma once
// What tests hang into the release of cached blocks.
#include <functional>

namespace corvane::duckdb::detail {

// Runs `hook` (none: nothing) on the releasing thread while a database's
// memory limit is lowered to drop its cached blocks.
void while_limit_lowered(std::function<void()> hook);

}  // namespace corvane::duckdb::detail
