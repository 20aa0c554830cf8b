#pragma once
// Shared pieces of the event database tests: a database in a temporary
// directory, fixed identities and times, and readers of its tables.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "corvane/event_db/event_db.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

inline const Pid kEventPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
inline const Pid kOtherPid = *Pid::parse("ffffffff-1111-4222-8333-444444444444");
// The session and the user of the recorded events.
inline const OptText kEventSession = std::string("s1");
inline const OptText kEventUser = std::string("u1");
// 2026-12-17T10:20:30Z
inline const platform::UtcTime kEventTime = platform::UtcTime(std::chrono::seconds(1797502830));

// kEventTime plus `seconds_after`, to the nearest microsecond.
inline platform::UtcTime at(double seconds_after) {
    return kEventTime + std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds_after));
}

class EventDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = EventDb::open(dir_.file("logs/events.db"));
        ASSERT_TRUE(db.ok()) << db.error();
        db_ = std::move(db.value());
    }
    std::string rows(const std::string& sql) { return rows_text(*db_->connection(), sql); }
    std::int64_t count(const std::string& sql) { return count_of(*db_->connection(), sql); }
    void exec(const std::string& sql) {
        auto conn = db_->connection()->lock();
        auto r = conn->execute_batch(sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // The roll-up row of a session as JSON text, "[]" when there is none.
    std::string history(const std::string& session_id) {
        return rows("SELECT pid, user_id, template, CAST(created_at AS VARCHAR), CAST(last_event_at AS VARCHAR), "
                    "end_type, turns, tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, "
                    "spent_total, max_total, monetary_micros FROM session_history WHERE session_id = '" +
                    session_id + "'");
    }

    TempDir dir_;
    std::shared_ptr<EventDb> db_;
};

}  // namespace corvane::testkit
