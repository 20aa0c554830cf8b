#pragma once
// What a DuckDB instance opens besides its own files. Every instance the
// server opens has its file opening routed through the path guard
// (corvane/platform/path_guard.hpp): the database file and its write-ahead
// log, and the temporary folder DuckDB writes to, are opened as DuckDB asks
// when DuckDB itself opens them; every other file a statement reads, writes,
// lists, makes, removes or moves (read_csv, read_text, read_blob, globs,
// COPY, EXPORT, IMPORT, ATTACH, ...) only where the instance's rules let
// tools read, opened by the guard and handed to DuckDB as exactly what the
// guard opened, so that a link or a second name leads nowhere else. No
// address is reached through DuckDB (http://, s3:// and the like fail).
//
// An instance starts with the process's rules (set_outside_rules);
// confine_outside_files narrows them for SQL that a model writes.
#include <duckdb.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// The rules, asked again at every file opened (so a protected file made
// later counts).
using OutsideRules = std::function<platform::PathRules()>;

// The rules of every instance that nothing narrowed. Unset: anywhere, but
// never what the guard always refuses (an environment file, a git folder,
// /proc and /sys) nor what the process protects (platform::protect_path).
void set_outside_rules(OutsideRules rules);

// From now on the connection's instance opens outside files only where
// `rules` admit them, and DuckDB's own access to anything outside the
// database is shut off (enable_external_access: no extension is installed
// or loaded, no file read or written by a name DuckDB's own check refuses),
// except below `allowed_directories` (each as given, made absolute and
// resolved). Neither can be undone on the instance, and the first rules and
// directories stay: confining it again changes nothing. The same is done at
// once to an instance the connection opens again after a failed write.
Result<void> confine_outside_files(SharedConnection& conn, OutsideRules rules,
                                   const std::vector<std::string>& allowed_directories);

namespace detail {

// Routes the instance's file opening through the guard (once: an instance
// already routed is left as it is). open_database calls it for every
// instance before handing it out.
Result<void> guard_instance(duckdb_database db);

}  // namespace detail

}  // namespace corvane::duckdb
