#pragma once
// The mark a store's database file gets beside it when the server closed it
// cleanly ("<file>.clean", its owner's only): the file's size, the time its
// content last changed (ns), its inode and device, written atomically once
// the last handle of the file closed after its final checkpoint with no
// write-ahead log left. The next open takes the mark away before anything
// else (a copy of a live folder never carries one, and a crash after an
// open leaves none), and skips the check of the file (store_check.hpp) only
// when the mark matches the file exactly and no write-ahead log is beside
// it. A mark that does not read as one is no mark.
#include <string>
#include <string_view>

namespace corvane::duckdb {

// After the last handle of `file` closed: marks it when no write-ahead log
// is left. A mark that cannot be written is none (the next open checks).
void mark_closed_cleanly(const std::string& file);

// The file of one of the server's stores, open now: when the last handle of
// its instance closes (every connection gone, the final checkpoint done),
// mark_closed_cleanly runs, unless a failed write closed it (database.cpp).
void mark_clean_at_close(std::string_view path);

// Takes the mark of `file` away; whether it said that the file is as the
// server closed it (and no write-ahead log is beside it).
bool take_clean_mark(const std::string& file);

namespace detail {
// "<file>.clean"
std::string clean_mark_path(const std::string& file);
}  // namespace detail

}  // namespace corvane::duckdb
