// A writer killed with SIGKILL in the middle of recording loses no committed
// event: reopening the file replays its write-ahead log.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.hpp"
#include "corvane/event_db/event_db.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

constexpr const char* kWriteEventsMode = "write_events";

// Records turn_end events (prompt_tokens = 1, 2, 3, ...) in batches through the
// listener, and after each flush tells the parent how many are committed.
const bool kRegistered = testkit::register_child_mode(kWriteEventsMode, [](const std::string& path) {
    auto db = EventDb::open(path);
    if (!db.ok()) {
        testkit::child_say("error " + db.error());
        return;
    }
    const Pid pid = Pid::new_random();
    for (std::uint32_t n = 1;; ++n) {
        KernelEvent e = events::TurnEnd{pid, std::string("crash"), std::string("u"), {n, 1, n + 1, 0, 0},
                                        platform::utc_now()};
        testkit::run(db.value()->on_event(e));
        if (n % 25 == 0) {
            db.value()->flush();
            testkit::child_say("committed " + std::to_string(n));
        }
    }
});

TEST(EventDbCrash, KilledWriterLosesNoCommittedEvent) {
    testkit::TempDir dir;
    const std::string path = dir.file("events.db");
    std::int64_t committed = 0;
    {
        auto child = testkit::ChildProcess::spawn(kWriteEventsMode, path);
        while (committed < 600) {
            auto line = child.next_line();
            ASSERT_TRUE(line) << "the writer stopped early";
            ASSERT_EQ(line->rfind("committed ", 0), 0u) << *line;
            committed = std::stoll(line->substr(10));
        }
        child.kill_hard();  // while it goes on writing
    }

    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    auto& conn = *db.value()->connection();
    const std::string tokens = "CAST(json_extract_string(payload, '$.prompt_tokens') AS BIGINT)";
    const std::int64_t rows = testkit::count_of(conn, "SELECT COUNT(*) FROM events");
    EXPECT_GE(rows, committed);
    // Every committed event is there, once, and nothing is torn.
    EXPECT_EQ(testkit::count_of(conn, "SELECT COUNT(DISTINCT " + tokens + ") FROM events WHERE " + tokens +
                                          " <= " + std::to_string(committed)),
              committed);
    EXPECT_EQ(testkit::count_of(conn, "SELECT MAX(" + tokens + ") FROM events"), rows);
    // The roll-up moved in the same transactions as the rows.
    EXPECT_EQ(testkit::rows_text(conn, "SELECT turns, prompt_tokens FROM session_history"),
              "[[" + std::to_string(rows) + "," + std::to_string(rows * (rows + 1) / 2) + "]]");
}

}  // namespace
