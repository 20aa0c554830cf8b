#pragma once
// A consistent copy of every store the process holds, taken while it runs:
// each store file opened with open_store_file is recorded here, and a
// snapshot takes each one's lock (which first writes the rows its stores
// were given and have not written, ApplyBarrier), checkpoints it, so that
// the database file alone holds everything, and copies the file before it
// lets the lock go.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// Records a store file for the snapshots while its connection lives.
void record_store_file(const std::string& path, std::string_view store, const SharedConnectionPtr& conn);

struct StoreSnapshot {
    std::string store;        // its name ("message store")
    std::string path;         // the file, as it was opened
    std::filesystem::path copy;  // where the snapshot went
    std::uint64_t bytes = 0;
};

// Where a file of the working directory goes in a copy of it below `folder`:
// a relative path as it is, an absolute one below the working directory
// relative to it, any other below "outside/".
std::filesystem::path place_in_copy(const std::filesystem::path& folder, const std::filesystem::path& file);

// A snapshot of every live store file into `folder` (each at
// place_in_copy); the first failure ends it with why.
Result<std::vector<StoreSnapshot>> snapshot_stores(const std::filesystem::path& folder);

// The live store files, as they were opened.
std::vector<std::string> recorded_store_files();

}  // namespace corvane::duckdb
