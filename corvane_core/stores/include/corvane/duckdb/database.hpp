#pragma once
// DuckDB database instances.
//
// Every file is opened through one process-wide instance cache, so each
// database file has at most one DuckDB instance in the process however many
// registries and connections use it (two instances of one file would each
// believe they own it). ":memory:" gives the process's shared in-memory
// database while anyone holds it.
#include <duckdb.h>

#include <memory>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::duckdb {

enum class AccessMode { ReadWrite, ReadOnly };

inline constexpr std::string_view kInMemoryPath = ":memory:";

// The storage form of a database file a read-write open creates: that of the
// DuckDB release we link. DuckDB's default is a form older releases read,
// which keeps an index in its old layout: each checkpoint then rewrites every
// index whole into that layout, and the next insert into a key turns the key's
// entries back, so a store's checkpoints cost more the more it holds. A file
// made before keeps the form it was made with.
inline constexpr std::string_view kNewFileForm = "v1.4.0";

namespace detail {
struct FileHealth;
}

// One handle on a DuckDB instance; the instance lives while any handle does.
class Database {
public:
    explicit Database(duckdb_database handle, std::shared_ptr<detail::FileHealth> health = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    duckdb_database raw() const { return handle_; }

    // The text every statement on a closed file fails with; empty while
    // the file is usable.
    std::string closed_reason() const;
    bool closed() const;
    // Closes the file after a failed write (`error`, DuckDB's text), through
    // `via`, a connection of this instance: it asks DuckDB not to checkpoint
    // at the end. Logged once per instance.
    void close_after_failed_write(const std::string& error, duckdb_connection via);

private:
    duckdb_database handle_;
    std::shared_ptr<detail::FileHealth> health_;
};

// Whether DuckDB's error says that the database cannot write now, whatever
// the rows (a file fault: a failed write, a full disk, no inode left; a
// closed or invalidated instance; memory; a conflict with another
// transaction), as opposed to a refusal of the statement or its rows (a
// constraint, a conversion, a key too large): rows that meet the first are
// kept and tried again; a row that meets the second alone is set aside
// (round_write.hpp). Judged by DuckDB's type at the start of the text
// (error_kinds.hpp).
bool cannot_write_now(std::string_view error);

// Whether this process holds an instance of `path` now.
bool open_in_this_process(std::string_view path);

// Opens (or joins) the instance of `path`. A file is created when missing
// (read-write mode); its directory must exist. Opening a file that this
// process already has open in the other access mode fails with DuckDB's
// error, as does a file another process holds locked. With ReadOnly,
// ":memory:" gives a new private in-memory database. Errors are DuckDB's text;
// a file closed after a failed write whose old instance is still held by
// somebody fails to open, saying so.
Result<std::shared_ptr<Database>> open_database(std::string_view path, AccessMode mode = AccessMode::ReadWrite);

}  // namespace corvane::duckdb
