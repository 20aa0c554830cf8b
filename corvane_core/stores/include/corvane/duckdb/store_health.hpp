#pragma once
// What the server's stores have come to, as far as an operator and the
// server itself must know: a store that cannot write now (its writes are
// kept and tried again), a store that could not be opened (the server runs
// without it), a file found damaged and moved aside. /health and the admin
// pages show these; a turn is not started, nor reported as stored, while a
// store that holds turns (the events and the messages) cannot keep them.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::duckdb {

enum class StoreCondition {
    Failing,      // it cannot write now; what it was given waits and is tried again
    Unavailable,  // it could not be opened: the server runs without it
    MovedAside,   // its file could not be read and was moved aside; it started afresh
    SetAside,     // it refused rows for a fault of their own: they are kept in its dead-letter file
};

struct StoreNotice {
    std::string store;  // "event store", "message store", …
    std::string path;   // its database file
    StoreCondition condition = StoreCondition::Failing;
    std::string error;     // why, in DuckDB's or the system's words
    std::string moved_to;  // MovedAside: where the damaged file is now
    std::string dead_letter;  // SetAside: the file that keeps the refused rows
    std::uint64_t rows = 0;   // SetAside: rows set aside since the server started
    bool holds_turns = false;
    std::chrono::system_clock::time_point since{};
};

// The store `store` cannot write now (again: keeps the first time).
void report_store_failing(const std::string& store, const std::string& path, const std::string& error,
                          bool holds_turns);
// It writes again: its Failing notice goes.
void report_store_writing(const std::string& store);
// It could not be opened (a later successful open of it clears this).
void report_store_unavailable(const std::string& store, const std::string& path, const std::string& error,
                              bool holds_turns);
void report_store_opened(const std::string& store);
// Its damaged file `path` was moved to `moved_to`.
void report_store_moved_aside(const std::string& store, const std::string& path, const std::string& moved_to,
                              const std::string& error);

// It refused a row, set aside in `dead_letter`; `rows` set aside by this
// process so far (0: the file held rows when the store opened).
void report_store_set_aside(const std::string& store, const std::string& path, const std::string& dead_letter,
                            const std::string& error, std::uint64_t rows);

// The rows set aside are the operator's once the dead-letter file is
// removed or emptied (see docs/stores.md): the SetAside notice of every
// store whose file is gone or empty goes. Looks at the files (blocking:
// off the I/O threads).
void follow_dead_letter_files();
// Whether any store has rows set aside in a dead-letter file (told from
// memory): without one, follow_dead_letter_files() has no file to look at.
bool dead_letter_files_noticed();

// Every notice in force, oldest first.
std::vector<StoreNotice> store_notices();

// Why a turn's records cannot be kept now (a store that holds turns is
// failing or unavailable), in a sentence for its caller; nothing when they
// can.
std::optional<std::string> turn_records_blocked();

// One notice as a sentence ("message store: cannot write (…)").
std::string describe(const StoreNotice& notice);

// Tests: forgets every notice.
void clear_store_notices();

}  // namespace corvane::duckdb

// A notice as /health lists it: keys in ascending order, `moved_to` only
// when the file was moved aside, `dead_letter` and `rows` only for rows set
// aside, `since` as RFC 3339 in UTC.
namespace corvane::config {

template <>
struct Describe<duckdb::StoreCondition> {
    static constexpr std::string_view name = "StoreCondition";
    static constexpr std::array variants{
        named(duckdb::StoreCondition::Failing, "failing"),
        named(duckdb::StoreCondition::Unavailable, "unavailable"),
        named(duckdb::StoreCondition::MovedAside, "moved_aside"),
        named(duckdb::StoreCondition::SetAside, "set_aside"),
    };
};

template <>
struct Describe<duckdb::StoreNotice> {
    using T = duckdb::StoreNotice;
    static constexpr std::string_view name = "StoreNotice";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(condition),
        CORVANE_FIELD(dead_letter, kOmitEmpty),
        CORVANE_FIELD(error),
        CORVANE_FIELD(moved_to, kOmitEmpty),
        CORVANE_FIELD(path),
        CORVANE_FIELD(rows, kOmitEmpty),
        CORVANE_FIELD(since),
        CORVANE_FIELD(store),
    };
};

}  // namespace corvane::config
