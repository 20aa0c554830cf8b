#pragma once
// The box that SQL a model wrote runs in: a worker process of its own for
// one database, confined by the kernel to that database's folder and the
// tool's allowed folders (where the kernel has Landlock), without network,
// within limits of memory, threads and time, and with every statement
// checked before it runs (model_sql.hpp) on a connection of its own.
//
// The server and the worker speak JSON texts, one a line: the server's
// first line opens the database (BoxSpec), each later one is a call
// (a BoxCall), and the worker answers every line with one of its own:
// {"ok": true, ...} or {"ok": false, "error": text}.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/platform/path_guard.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// What a worker opens, and how it is confined.
struct BoxSpec {
    std::string path;               // the database file (":memory:" for one in memory)
    std::vector<std::string> init;  // statement batches run when the file is opened
    bool read_only_file = false;    // open the file read-only (and run no init)
    // The directories below which the SQL reads and writes files, as the
    // tool wrote them, and the rules every such file passes.
    std::vector<std::string> allowed_directories;
    platform::PathRules rules;
    std::uint64_t memory_limit_mb = 512;
    std::uint32_t threads = 2;
    bool sandbox = true;  // confine the worker by the kernel where it can
};

Json box_spec_to_json(const BoxSpec& spec);
Result<BoxSpec> box_spec_from_json(const Json& value);

// Serves one database on the two descriptors until the first closes: reads
// the BoxSpec, answers {"ok": true, "sandbox": {"abi", "files", "network"}}
// once the database is open and confined (or why it is not), then each call:
//   {"op": "query", "sql", "limit", "read_only"} -> {"columns", "rows", "has_more"}
//   {"op": "execute", "sql"}                    -> {"changed"}
//   {"op": "schema", "table"?}                  -> {"text"}
//   {"op": "check", "work"?: [batch, ...]}      -> {"tables", "rows"}: the file read
//       whole, then the batches run (store_check.hpp)
// A line longer than 64 MiB ends the worker. Returns the process's exit status.
int serve_box(int in_fd, int out_fd);

}  // namespace corvane::duckdb
