#pragma once
// DuckDB's errors by their kind: the type DuckDB puts at the very start of
// its message ("IO Error: …", "Constraint Error: …"; for a failed commit the
// type of its cause, error_watch.hpp) and, for a file operation, the
// system's error number. Never by words further on: DuckDB's refusals quote
// the rows (a duplicate key, a value it cannot convert), and a row may say
// anything.
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::duckdb {

enum class Fault : std::uint8_t {
    Files,    // the files cannot do it now: kept and tried again
    Passing,  // passes without the files: kept and tried again
    Refused,  // the statement or a row of it is refused whatever the moment
};

struct ErrorKind {
    std::string_view type;  // as DuckDB writes it before " Error: "
    Fault fault;
    std::string_view why;
};

// Every type DuckDB gives an error, with what it means for a store's rows.
std::span<const ErrorKind> error_kinds();

// The kind of DuckDB's error by the type at its start; a text that starts
// with none of DuckDB's types is Refused.
Fault fault_of(std::string_view error);

// The type at the start of DuckDB's error ("IO"), empty when none.
std::string_view error_type_of(std::string_view error);

// Whether DuckDB's instance must not be used after the error (`error_number`
// the system's error number of a failed file operation, 0 when none;
// `commit` whether the transaction's commit failed): DuckDB gave the
// instance up (FATAL, INTERNAL), or its files did not take a write (a
// failed commit of an I/O cause, an I/O error of a full disk, no inode, a
// quota, a device error, a read-only file system). A commit refused for
// its rows, a statement that could not read a file, a lock another process
// holds leave the instance sound.
bool is_failed_write(std::string_view error, int error_number, bool commit);

}  // namespace corvane::duckdb
