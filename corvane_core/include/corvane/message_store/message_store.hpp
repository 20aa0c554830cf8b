#pragma once
// The DuckDB implementation of MessageBackend: messages grouped by scope,
// with one token row per distinct word of each message for keyword search.
// Every MessageStore opened on one file in the process shares that file's
// one connection (and its mutex), held by each operation for its whole run.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/kernel/services.hpp"

namespace corvane {

inline constexpr std::string_view kMessageStoreTarget = "corvane_core::message_store";

class MessageStore final : public MessageBackend {
public:
    // Opens (or shares) the message database at `path`, creating its
    // directory, schema and migration. A write-ahead log that cannot be
    // replayed is moved aside and the file opened again.
    static Result<std::shared_ptr<MessageStore>> open(const std::string& path);

    // The text whose words index a message: the content, for other kinds than
    // "message" followed by the names of the requested tools (kind
    // "tool_call") and the kind itself.
    static std::string index_text(const std::string& kind, const std::string& content,
                                  const std::optional<std::string>& meta);

    Result<std::int64_t> append(const std::string& scope, const std::string& role, const std::string& content,
                                const std::optional<std::string>& meta) override;
    Result<std::int64_t> append_kind(const std::string& scope, const std::string& role, const std::string& kind,
                                     const std::string& content, const std::optional<std::string>& meta) override;
    Result<std::vector<StoredMessage>> search(const std::string& scope, const std::string& query,
                                              std::size_t limit) override;
    Result<std::vector<StoredMessage>> recent(const std::string& scope, std::size_t limit) override;
    Result<std::uint64_t> count(const std::string& scope) override;
    Result<std::uint64_t> delete_by_content(const std::string& scope, const std::string& content) override;
    Result<std::uint64_t> clear_scope(const std::string& scope) override;
    Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) override;

    const duckdb::SharedConnectionPtr& connection() const { return db_; }

private:
    explicit MessageStore(duckdb::SharedConnectionPtr db) : db_(std::move(db)) {}

    // Appends that arrive while another is being written wait and then go
    // into the database together, in one transaction (group commit).
    struct PendingAppend;
    void write_appends(const std::vector<PendingAppend*>& batch);
    Result<std::int64_t> insert_one(duckdb::Connection& conn, const PendingAppend& append);

    std::mutex append_mu_;
    std::condition_variable append_cv_;
    std::vector<PendingAppend*> append_queue_;
    bool appending_ = false;

    duckdb::SharedConnectionPtr db_;
};

}  // namespace corvane
