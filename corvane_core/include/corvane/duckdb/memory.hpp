#pragma once
// Memory held by DuckDB's own allocator.

namespace corvane::duckdb {

// DuckDB takes its buffers from an allocator of its own, which keeps the
// pages of freed buffers for reuse rather than giving them back: after a busy
// hour they stay in the process, however little the databases hold now.
// Returns them to the system. Does nothing with a DuckDB library built
// without that allocator. Takes a few milliseconds: call it off the I/O
// threads.
void release_free_memory();

}  // namespace corvane::duckdb
