#pragma once
// Memory held by DuckDB: its allocator's free pages, and the table blocks a
// database keeps cached after reading or writing them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::duckdb {

class Connection;
class SharedConnection;
class UseGate;

// The memory limit of the event and message databases (SET memory_limit).
inline constexpr std::string_view kStoreMemoryLimit = "512MB";

// DuckDB takes its buffers from an allocator of its own, which keeps the
// pages of freed buffers for reuse rather than giving them back: after a busy
// hour they stay in the process, however little the databases hold now.
// Returns them to the system. Does nothing with a DuckDB library built
// without that allocator. Takes a few milliseconds: call it off the I/O
// threads.
void release_free_memory();

// A database keeps every block of its tables that it wrote or read in memory
// until its memory limit is reached: a store that only appends and updates
// grows by the blocks of its history, up to the limit. Drops those cached
// blocks (they are read from the file again when needed); the rows not yet
// written to the file, indexes and everything a statement holds stay. The
// memory limit, the database's for all its connections, is lowered for a
// moment; `memory_limit` is the database's own limit (as SET memory_limit
// takes it), set again after. `gate` is the file's (SharedConnection::gate,
// the caller's own use counted): the limit is lowered only while no other
// connection to the file is in use, and their uses wait meanwhile; when one
// is in use, nothing is dropped this time. Without a gate the caller holds
// the database alone. With `with_indexes`, the buffers of its indexes go
// too: only right after a checkpoint, when every one of them is in the file.
Result<void> release_cached_table_blocks(Connection& conn, std::string_view memory_limit, bool with_indexes = false,
                                         UseGate* gate = nullptr);

// A store whose writer has had nothing to write for this long is idle.
inline constexpr std::chrono::seconds kIdleAfter{10};

// When a store drops its cached table blocks: at most once a period while its
// writer is busy, checked without a lock by the writer before its rounds; and
// once more after its last round, when it has become idle
// (release_idle_stores).
class CachedBlockRelease {
public:
    static constexpr std::chrono::seconds kPeriod{30};

    CachedBlockRelease();

    // Whether the period has passed since the last release (and claims it).
    bool due();

    // Called by the store's writer before each round. When due, drops the
    // cached table blocks of `db` (whose limit is `memory_limit`) under its
    // lock; a failure is logged at `log_target` as "<store> could not drop
    // its cached table blocks".
    void now_and_then(const std::shared_ptr<SharedConnection>& db, std::string_view memory_limit,
                      std::string_view store, std::string_view log_target);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Every store that has written since it was last idle and whose writer has
// had nothing to write for `idle_after` writes what it holds in memory to its
// file (CHECKPOINT) and drops its cached table blocks and index buffers: an
// idle server holds little more of its databases than their catalogs, however
// long its history. A store idle since then drops the table blocks that reads
// have cached again. A busy store's checkpoint is left to DuckDB. Takes as
// long as a checkpoint: call it off the I/O threads.
void release_idle_stores(std::chrono::nanoseconds idle_after = kIdleAfter);

}  // namespace corvane::duckdb
