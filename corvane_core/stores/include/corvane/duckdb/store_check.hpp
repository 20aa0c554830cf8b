#pragma once
// Whether a store's database file reads whole, found out in a process of its
// own before the server opens it: DuckDB can end the process that meets a
// damaged file (an abort or a fault deep in its index code, an error thrown
// where nothing catches it), so the server leaves the first reading to the
// database worker (sqlbox, box.hpp): it opens the file and replays its
// write-ahead log, reads every column of every table to its end a chunk at
// a time (every block checked against its checksum, within the stores'
// memory limit), and runs the store's own start-up work (`work`: the
// retention purge of the message store, say) and checkpoints what the log
// and the work changed, as the server's own open would.
//
// Damage is judged by DuckDB's error type (the type at the start of its
// text), by the signal that ended a crashed check, and by what the system
// says of the file: every failure of the check but a want of memory or an
// interruption is damage, once the file was neither locked by another
// process nor closed to this one before it, and its file system had room
// after it (without room a failed checkpoint says nothing of the file).
#include <chrono>
#include <string>
#include <vector>

namespace corvane::duckdb {

struct StoreCheck {
    enum class Outcome {
        whole,      // it read whole, and its work ran
        damaged,    // it does not: `detail` says why
        unchecked,  // it could not be judged (`detail`: why); the store opens as it did without the check
    };
    Outcome outcome = Outcome::unchecked;
    std::string detail;
    // The check's failure was its write-ahead log's replay at the open.
    bool wal_replay = false;
    std::chrono::milliseconds took{0};
};

// Checks the existing file `path` (with its write-ahead log) as above;
// `unchecked` for a file that does not exist.
StoreCheck check_store_file(const std::string& path, const std::vector<std::string>& work = {});

namespace detail {
// Whether a failed check with DuckDB's error `error` says that the file is damaged.
bool check_failure_is_damage(std::string_view error);
}  // namespace detail

}  // namespace corvane::duckdb
