#pragma once
// The journal of a store: an append-only file beside its database that holds
// every row the store has been given, in order, before the database has it.
// A row is safe once its record is on the disk; the database takes rows in
// large rounds behind the journal, and a store that opens after a crash
// writes the records its database lacks before anything else.
//
// Each record carries its position, the number of the row since the
// journal's first; the database keeps the position of the last row it holds
// (the table `store_journal`), changed in the same transaction as the rows,
// so no row is ever written twice. A record is
//
//   u32 payload length | u64 position | u64 check | payload
//
// in little-endian order, the check an FNV-1a hash of the position and the
// payload: a record cut short by a crash, or damaged, ends the readable
// journal. Positions start at 1, so a header of zero bytes is no record:
// the file keeps a run of zero bytes ahead of its records (its room,
// platform::LogFile::open_with_room), where the records end.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// Appends the values of one record's payload.
class JournalOut {
public:
    explicit JournalOut(std::string& buffer) : buf_(buffer) {}
    JournalOut& u64(std::uint64_t v);
    JournalOut& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    JournalOut& flag(bool v);
    JournalOut& text(std::string_view v);
    // An optional text (an optional string converts to it).
    JournalOut& text(const std::optional<std::string_view>& v);
    JournalOut& number(const std::optional<std::int64_t>& v);

private:
    std::string& buf_;
};

// Reads them back in the same order. A read past the end, or a flag that is
// neither 0 nor 1, fails the reader; every later read fails too.
class JournalIn {
public:
    explicit JournalIn(std::string_view payload) : data_(payload) {}
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    bool flag();
    std::string text();
    std::optional<std::string> opt_text();
    std::optional<std::int64_t> opt_number();
    // Nothing failed and every byte was read.
    bool complete() const { return ok_ && at_ == data_.size(); }
    bool ok() const { return ok_; }

private:
    bool take(std::size_t n);
    std::string_view data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// One record as read from the file; the payload points into the text read.
struct JournalRecord {
    std::uint64_t position = 0;
    std::string_view payload;
};

// How the readable records of a journal end.
enum class JournalEnd {
    Whole,    // at the end of the file
    Cut,      // at a record the file ends inside (a write a crash cut short)
    Damaged,  // at a whole record whose check fails, or an impossible length
    Room,     // at the zero bytes the file keeps ahead of its records
};

// The whole records at the start of `content`, in order; `good_bytes` is
// where the first incomplete or damaged record (or the end, or the room)
// begins, and `end` says which. A record that does not read back followed
// by nothing but zero bytes, or a zero header followed by more than zero
// bytes, is one a crash cut short in the room.
std::vector<JournalRecord> parse_journal(std::string_view content, std::size_t& good_bytes,
                                         JournalEnd* end = nullptr);

// Appends one record to `out`: the header, then what `payload` writes.
template <class Payload>
void append_journal_record(std::string& out, std::uint64_t position, Payload&& payload);

// Appends one record of `payload` with its check left zero, for
// check_journal_records to fill in: a record made where the order of the
// records is kept (under a lock) and checked after, off that lock.
void append_unchecked_journal_record(std::string& out, std::uint64_t position, std::string_view payload);
// Fills in the check of each record of `records` from `from` (where one
// begins) to the end, each appended by append_unchecked_journal_record.
void check_journal_records(std::string& records, std::size_t from);

// The journal file that belongs to a database file.
std::string journal_path(std::string_view database_path);

// Whether a store on `database_path` can keep a journal (not for in-memory
// databases).
bool journal_possible(std::string_view database_path);

// The table in the store's database that holds the last position it has
// (one row); made with the row 0 when missing.
Result<void> create_journal_mark(Connection& conn);
Result<std::uint64_t> read_journal_mark(Connection& conn);
// Sets the position inside the caller's transaction.
Result<void> stamp_journal_mark(Connection& conn, std::uint64_t position);
// The mark, read on the locked connection.
Result<std::uint64_t> read_journal_mark(SharedConnection& conn);

// What a journaled writer reads before it tries a failed round again
// (Journaled::applied_now): the mark as the database's files hold it, once
// the connection has opened them again since the last read; an error before.
// A database that was not opened again kept nothing of the failed round
// (DuckDB took it back), and its memory of a failed commit is not what the
// next start finds: a mark read from it could pass rows the files never got.
std::function<Result<std::uint64_t>()> mark_once_reopened(std::shared_ptr<SharedConnection> conn);

// CHECKPOINT on the locked connection: what the write-ahead log holds goes
// into the database file. A checkpoint that another connection's open
// transaction holds off fails with an error cannot_write_now() does not
// match.
Result<void> checkpoint(SharedConnection& conn);

namespace detail {
std::uint64_t journal_check(std::uint64_t position, std::string_view payload);
void put_u32(std::string& out, std::size_t at, std::uint32_t v);
void put_u64(std::string& out, std::size_t at, std::uint64_t v);
inline constexpr std::size_t kJournalHeader = 4 + 8 + 8;
// Fills in the length and position of the record whose header (left zero)
// begins at `head` and whose payload runs to the end of `out`.
void put_journal_head(std::string& out, std::size_t head, std::uint64_t position);
}  // namespace detail

template <class Payload>
void append_journal_record(std::string& out, std::uint64_t position, Payload&& payload) {
    const std::size_t head = out.size();
    out.resize(head + detail::kJournalHeader);
    JournalOut writer(out);
    payload(writer);
    detail::put_journal_head(out, head, position);
    check_journal_records(out, head);
}

}  // namespace corvane::duckdb
