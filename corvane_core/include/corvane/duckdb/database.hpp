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

// One handle on a DuckDB instance; the instance lives while any handle does.
class Database {
public:
    explicit Database(duckdb_database handle) : handle_(handle) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    duckdb_database raw() const { return handle_; }

private:
    duckdb_database handle_;
};

// Opens (or joins) the instance of `path`. A file is created when missing
// (read-write mode); its directory must exist. Opening a file that this
// process already has open in the other access mode fails with DuckDB's
// error, as does a file another process holds locked. With ReadOnly,
// ":memory:" gives a new private in-memory database. Errors are DuckDB's text.
Result<std::shared_ptr<Database>> open_database(std::string_view path, AccessMode mode = AccessMode::ReadWrite);

}  // namespace corvane::duckdb
