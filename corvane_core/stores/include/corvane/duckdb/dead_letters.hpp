#pragma once
// Rows a database refused for a fault of their own (a constraint, a value it
// cannot take), which trying again would never cure. A store's writer must
// not stop at such a row, nor drop it: the row is set aside whole in the
// dead-letter file beside the database, "<database>.dead-letter.jsonl", one
// JSON object per line,
//
//     {"error":"…","position":12,"row":{…},"store":"message store","time":"2026-12-30T10:00:00Z"}
//
// (`position`: the row's place in the store's journal, when it has one),
// the log says so, and the store notices (/health, the dashboard) name the
// file for as long as it holds rows. Nothing in the server reads the file
// back or deletes it: it is the operator's.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// The dead-letter file of a database file.
std::string dead_letter_path(std::string_view database_path);

class DeadLetters {
public:
    // `store`: the store as the notices name it ("message store").
    DeadLetters(std::string store, std::string database_path);

    // Sets the row aside: appended to the file and forced to the disk,
    // logged, and named in the notices. An error when the file cannot take
    // it now (a full disk): the caller keeps the row and tries again, as it
    // does while its database cannot write. A row given with the position
    // of the last one set aside is not written twice.
    Result<void> keep(const Json& row, std::string_view error, std::optional<std::uint64_t> position = std::nullopt);

    // At the store's open: a file that already holds rows is named in the
    // notices (rows set aside before a restart are not forgotten).
    void report_existing();

    const std::string& path() const { return path_; }
    const std::string& store() const { return store_; }

private:
    const std::string store_;
    const std::string database_;
    const std::string path_;
    std::mutex mu_;
    std::uint64_t kept_ = 0;  // rows set aside by this process
    std::optional<std::uint64_t> last_position_;
};

}  // namespace corvane::duckdb
