#pragma once
// The DuckDB implementation of MessageBackend: messages grouped by scope,
// with one token row per distinct word of each message for keyword search.
// Every MessageStore opened on one file in the process shares that file's
// one connection (and its mutex, held by each operation for its whole run)
// and its one writer: appends queue for the writer thread, which stores
// everything that queued up during its previous round in one transaction.
// A queued append is first recorded in the file's journal
// (`messages.db.journal`): sync() waits until it is on the disk there, the
// database takes the messages in large rounds behind it, and every read of
// the file first writes what is queued. Opening the store writes the
// journal's messages that a killed process left out of the database.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/values/services.hpp"

namespace corvane {

inline constexpr std::string_view kMessageStoreTarget = "corvane_core::message_store";

class MessageStore final : public MessageBackend {
public:
    // A purge of the messages of the scopes that begin with `prefix` older
    // than `days` days (purge_older_than).
    struct Purge {
        std::string prefix;
        std::int64_t days = 0;
    };

    // Opens (or shares) the message database at `path`, creating its
    // directory, schema and migration. The file is first checked to read
    // whole (duckdb::open_store_file), with `first_purge`, the purge the
    // server runs as it starts, run by the check: whatever that purge
    // meets in the file meets the check first. A write-ahead log that
    // cannot be replayed is moved aside and the file opened again.
    static Result<std::shared_ptr<MessageStore>> open(const std::string& path,
                                                      const std::optional<Purge>& first_purge = std::nullopt);

    // The purge as one batch of statements, with its values written in.
    static std::string purge_batch(const Purge& purge);

    // The text whose words index a message: the content, for other kinds than
    // "message" followed by the names of the requested tools (kind
    // "tool_call") and the kind itself.
    static std::string index_text(const std::string& kind, const std::string& content,
                                  const std::optional<std::string>& meta);

    Result<std::int64_t> append(const std::string& scope, const std::string& role, const std::string& content,
                                const std::optional<std::string>& meta) override;
    Result<std::int64_t> append_kind(const std::string& scope, const std::string& role, const std::string& kind,
                                     const std::string& content, const std::optional<std::string>& meta) override;
    boost::asio::awaitable<Result<void>> append_queued(std::string scope, std::string role, std::string kind,
                                                       std::string content, std::optional<std::string> meta,
                                                       bool in_turn = false) override;
    boost::asio::awaitable<Result<void>> sync() override;
    Result<std::vector<StoredMessage>> search(const std::string& scope, const std::string& query,
                                              std::size_t limit) override;
    // Once the stored scopes are read (scopes_known), by their hashes.
    bool may_hold(const std::string& scope) const override;
    Result<std::vector<StoredMessage>> recent(const std::string& scope, std::size_t limit) override;
    // The statement of recent_within; parameters: the scope's key, the two
    // bounds, the limit.
    static std::string recent_sql();
    // `created_at` within the span prunes the scan by its zone maps: the
    // messages are stored in time order.
    Result<std::vector<StoredMessage>> recent_within(const std::string& scope, std::size_t limit,
                                                     const TimeBounds& span) override;
    Result<std::uint64_t> count(const std::string& scope) override;
    // One scan of the messages for all the scopes, in rounds of kDigestRound,
    // pruned to the span by its zone maps.
    Result<std::vector<ScopeDigest>> digests(const std::vector<std::string>& scopes, std::size_t preview_chars,
                                             const TimeBounds& span = {}) override;
    Result<std::uint64_t> delete_by_content(const std::string& scope, const std::string& content) override;
    // The delete and the append in one transaction.
    Result<std::uint64_t> replace_by_content(const std::string& scope, const std::string& role, const std::string& kind,
                                             const std::string& content, const std::optional<std::string>& meta) override;
    Result<std::uint64_t> clear_scope(const std::string& scope) override;
    // In rounds of kPurgeRound (purge_round), the connection locked for
    // each round only.
    Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) override;
    // One bounded round of the retention: at most `limit` messages of the
    // scopes that begin with `prefix` written before `cutoff`, oldest
    // first, with their keyword-index rows, in one transaction.
    Result<duckdb::PurgeRound> purge_round(const std::string& prefix, std::chrono::system_clock::time_point cutoff,
                                           std::size_t limit);

    const duckdb::SharedConnectionPtr& connection() const { return db_; }
    // Returns once every append queued so far is stored (reads and deletes
    // call it first, so they see every earlier append). Blocking.
    void flush() const;
    // Whether the scopes stored before the open are read: from then on a
    // scope that never had a message is answered without reading the file.
    bool scopes_known() const;
    // The writer's queue: its capacity, current and peak length, rounds.
    duckdb::WriterStats writer_stats() const;

    // Messages the writer queue holds before an append waits for room.
    static constexpr std::size_t kQueueCapacity = 16384;
    // Scopes one digest query names at most.
    static constexpr std::size_t kDigestRound = 1000;
    // Messages written in one transaction at most.
    static constexpr std::size_t kMaxRound = 4096;
    // Messages one retention round deletes at most: with their index rows
    // a round stays far within the store's memory limit.
    static constexpr std::size_t kPurgeRound = 50000;
    // How long the database may lag behind the journal when nobody reads.
    static constexpr std::chrono::milliseconds kApplyLinger{5000};

    struct Core;  // the connection and the writer that every handle of a file shares

private:
    explicit MessageStore(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
    duckdb::SharedConnectionPtr db_;
};

}  // namespace corvane
