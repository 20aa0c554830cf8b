#pragma once
// What every MessageStore handle of one file shares: the connection and the
// writer that stores queued appends.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/util/key_hashes.hpp"
#include "corvane/util/text_tokens.hpp"

namespace corvane {

namespace message_store {

// A scope and a word as the index holds them: bounded (bounded_key), so
// that a pasted blob or a long scope never makes a row the database refuses.
// Texts within the bounds, every real word and scope, stay as they are.
inline constexpr std::size_t kMaxTokenBytes = 256;
inline std::string scope_key(std::string_view scope) { return duckdb::bounded_key(scope); }
inline std::string token_key(std::string_view token) { return duckdb::bounded_key(token, kMaxTokenBytes); }

}  // namespace message_store

// One append waiting for the writer.
struct MessageAppend {
    std::string scope;
    std::string role;
    std::string kind;
    std::string content;
    std::optional<std::string> meta;
    std::int64_t created_micros = 0;  // created_at: when it was handed over (UTC)
    TokenSet tokens;  // computed by the caller, off the writer's thread
    // Where the writer puts the new id or the failure; null when nobody waits
    // for it (a queued append), and then a failure is logged.
    std::shared_ptr<Result<std::int64_t>> result;
    std::int64_t id = 0;  // given by the writer's round
};

struct MessageStore::Core {
    // `applied`: the database's journal mark, when the store keeps a journal
    // (beside `path`); its missing messages are written here.
    Core(duckdb::SharedConnectionPtr connection, const std::string& path, std::optional<std::uint64_t> applied);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Stores one round: all of it in one transaction, or, when that fails,
    // each append in its own, so that one bad message loses only itself.
    // `first` is the journal position of round[0], if any. Stops at the
    // first append the database cannot write now (kept for the next try).
    duckdb::RoundOutcome write_round(std::vector<MessageAppend>& round, std::optional<std::uint64_t> first);

    // Settings every instance of the database file gets.
    static Result<void> settings(duckdb::Connection& conn);

    duckdb::SharedConnectionPtr db;
    // Where the messages the database refuses are kept (none in memory).
    std::unique_ptr<duckdb::DeadLetters> dead_letters;
    std::unique_ptr<duckdb::BatchWriter<MessageAppend>> writer;
    duckdb::CachedBlockRelease cached_release;  // of the table blocks the database keeps

    // Whether a scope may have messages: a scope this says is not there is
    // answered empty without a read (a new session's first turn asks for
    // its stored conversation). Every append adds its scope before it
    // queues; the scopes already stored are read in the background after
    // the open, and until then every scope may be there.
    bool may_hold(const std::string& scope) const;
    void note_scope(const std::string& scope) { scopes.add(message_store::scope_key(scope)); }
    bool scopes_known() const { return scopes_read.load(std::memory_order_acquire); }

private:
    void start_journaled(const std::string& path, std::uint64_t applied);
    void read_scopes();

    // Messages (by id) one round of that read covers.
    static constexpr std::int64_t kScopeReadRound = 262144;

    util::KeyHashes scopes;
    std::atomic<bool> scopes_read{false};
    std::atomic<bool> closing{false};
    std::thread scope_reader;  // the last member: it starts when the rest is built
};


// The time of a message handed over now.
std::int64_t message_time_now();

}  // namespace corvane

// A message as its dead-letter line keeps it.
namespace corvane::config {

template <>
struct Describe<MessageAppend> {
    using T = MessageAppend;
    static constexpr std::string_view name = "MessageAppend";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scope), CORVANE_FIELD(role), CORVANE_FIELD(kind), CORVANE_FIELD(content), CORVANE_FIELD(meta),
        CORVANE_FIELD(created_micros),
    };
};

}  // namespace corvane::config
