#pragma once
// Damaged and locked database files for the stores' recovery tests.
#include <string>

namespace corvane::testkit {

// Leaves `path` with a write-ahead log holding `sql` (run without a
// checkpoint), then damages the log so that replaying it fails.
void make_corrupt_wal(const std::string& path, const std::string& sql);

// Child mode "hold_db": opens the file named by its argument read-write,
// writes to it (leaving a write-ahead log), says "ready" and waits to be killed.
inline constexpr const char* kHoldDbMode = "hold_db";

}  // namespace corvane::testkit
