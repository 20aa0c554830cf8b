#pragma once
// What every budget group, every user's account in a group and every session
// has spent, kept across restarts in a DuckDB file of its own
// (`logs/spending.db`): one row per account with its totals, its bucket's
// level and when that level was read.
//
// The rows are written off the turn's path: a charge queues the account's
// new state (record()), and the store's writer takes everything queued in one
// transaction at most `kWindow` later, one row per account however often it
// was charged meanwhile. A process killed outright loses at most that window;
// a clean stop writes everything queued (the writer's end). A round of a few
// accounts is appended to a log table beside the two (a row by its key costs
// DuckDB several times more), which goes into them once it has grown, before
// a large round and at the next open; the reads take both.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/key_hashes.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/budget.hpp"

namespace corvane {

// Whose spending a row holds.
enum class SpendingScope { Group, User, Session, SessionGroup };

struct SpendingRow {
    SpendingScope scope = SpendingScope::Group;
    std::string group;    // the group's name; empty for a session's rows
    std::string account;  // the user's key, the session's id; empty for a group
    SpentState state;
    std::int64_t since_ms = 0;  // when the account began spending
};

class SpendingStore {
public:
    // How long a charge may wait before its row is written.
    static constexpr std::chrono::milliseconds kWindow{1000};

    // Opens (or creates) the store's file as the server's other stores are
    // opened: checked, a damaged file moved aside and started afresh.
    static Result<std::shared_ptr<SpendingStore>> open(std::string_view path);

    explicit SpendingStore(duckdb::SharedConnectionPtr conn);
    ~SpendingStore();
    SpendingStore(const SpendingStore&) = delete;
    SpendingStore& operator=(const SpendingStore&) = delete;

    // The rows of the groups and their users read at open: the group's row
    // (when stored) and its users' rows.
    struct GroupSpending {
        std::optional<SpendingRow> group;
        std::vector<SpendingRow> users;
    };
    // What the file held for the group `name` when it opened (nothing stored: empty).
    GroupSpending group(const std::string& name) const;

    // The session's own row and, `with_group`, the row of its private group
    // (blocking: a point read of the file for each, made only when the store
    // may hold the session: a new id is answered from memory).
    struct SessionSpending {
        std::optional<SpendingRow> own;
        std::optional<SpendingRow> group;
    };
    Result<SessionSpending> session(const std::string& session_id, bool with_group = true);
    // False when the store holds no row of the session (a new id), told from
    // memory; true when it may: session() reads the file then.
    bool may_hold_session(const std::string& session_id) const;

    // Queues an account's new state; never waits.
    void record(SpendingRow row);
    // Writes everything queued (blocking); false while the file cannot write.
    bool flush();
    duckdb::WriterStats writer_stats() const;

private:
    duckdb::RoundOutcome write_round(std::vector<SpendingRow>& round);
    // Reads how much the log holds and folds it into the tables.
    Result<void> open_log();

    duckdb::SharedConnectionPtr conn_;
    std::map<std::string, GroupSpending> groups_;  // read at open, never changed
    // Hashes of the session ids the store holds or was given: an id whose
    // hash is not here has no row.
    util::KeyHashes seen_sessions_;
    std::atomic<std::uint64_t> pushed_{0};
    // The log's rows and the number the next one gets (the writer's, set at open).
    std::size_t log_rows_ = 0;
    std::int64_t log_seq_ = 1;
    std::unique_ptr<duckdb::BatchWriter<SpendingRow>> writer_;
};

}  // namespace corvane
