#pragma once
// The HTTP access log: one record per request, appended as a JSON line to
// "access.jsonl" and inserted as a row of the DuckDB table `http_requests`.
// Either sink may be off; nothing the log does changes or fails a response.
//
// A request layer uses it in three steps: request_facts() before passing the
// request on, finish_entry() when the response head is ready, and
// AccessLog::record() (on the blocking pool) before returning the response.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/identity/login.hpp"
#include "brenlow/server/types.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::access_log {

inline constexpr std::string_view kLogTarget = "brenlow::server_access_log";

struct AccessLogEntry {
    std::string timestamp;  // UTC, "YYYY-MM-DD HH:MM:SS.ffffff"
    std::string method;
    std::string path;
    std::uint16_t status = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> client_ip;
    std::optional<std::string> user_agent;
    std::optional<std::string> user_id;  // the raw x-user-id header, unverified
    std::optional<std::string> admin;
    std::optional<std::string> route;
    std::optional<std::string> scope;

    friend bool operator==(const AccessLogEntry&, const AccessLogEntry&) = default;
};

// The JSON line of an entry: every key in field order, absent values as null,
// followed by one line feed.
std::string jsonl_line(const AccessLogEntry& entry);

// The database sink: its own connection and the file that keeps the rows
// the database refuses.
class AccessLogDb;

// An entry on its way to the sinks, and which of them have it.
struct PendingEntry {
    AccessLogEntry entry;
    bool in_file = false;
    bool in_db = false;
};

// Entries that may wait for the writer before a request waits for room.
inline constexpr std::size_t kWriterBacklog = 20000;
// Entries kept while a sink cannot write (a full disk): past them a
// request's entry is dropped, and the log says so.
inline constexpr std::size_t kKeptWhileFailing = 100000;
// How long an entry waits for others: nobody waits for the log, and each
// round is a database transaction (with its write-ahead log's sync) whose
// cost hardly depends on its size.
inline constexpr std::chrono::milliseconds kWriterLinger{5000};

// The thread that writes entries to both sinks, everything that queued up
// during its previous round at once. An entry a sink cannot take now (a full
// disk, a database that cannot write) is kept and written again, as the
// other stores' rows are, every few seconds until it can (the log says
// "store cannot write" for the "access log", /health lists it under
// `stores`); neither sink gets an entry twice.
class AccessLogWriter {
public:
    AccessLogWriter(std::optional<std::filesystem::path> jsonl_path, std::shared_ptr<AccessLogDb> db,
                    std::string db_path = {});
    AccessLogWriter(const AccessLogWriter&) = delete;
    AccessLogWriter& operator=(const AccessLogWriter&) = delete;

    // Queues the entry; waits (without holding a thread) only while the
    // writer is kWriterBacklog entries behind and writing. While it cannot
    // write, at most kKeptWhileFailing entries wait; later ones are dropped.
    boost::asio::awaitable<void> submit(AccessLogEntry entry);
    // Returns once everything submitted before has been written (false: it
    // cannot write now, the entries wait).
    bool flush() { return writer_.flush(); }
    corvane::duckdb::WriterStats stats() const { return writer_.stats(); }

private:
    corvane::duckdb::RoundOutcome write_round(std::vector<PendingEntry>& round);

    std::optional<std::filesystem::path> jsonl_path_;
    std::shared_ptr<AccessLogDb> db_;
    std::atomic<std::uint64_t> dropped_{0};
    corvane::duckdb::BatchWriter<PendingEntry> writer_;
};

class AccessLogDb {
public:
    // `path`: the database file; its refused rows are kept beside it.
    AccessLogDb(corvane::duckdb::SharedConnectionPtr conn, const std::string& path);
    void insert(const AccessLogEntry& entry);
    // The entries in one transaction; when the database refuses that for a
    // fault of an entry, one by one, the refused entry set aside. Entries
    // the database cannot write now are dropped (and logged).
    void insert_batch(std::vector<AccessLogEntry>& entries);
    // The same for the writer: each entry done with (stored or set aside)
    // is marked `in_db`; how far it got.
    corvane::duckdb::RoundOutcome insert_round(std::span<PendingEntry> entries);
    corvane::duckdb::SharedConnection& connection() { return *conn_; }
    // One bounded round of the retention (duckdb/purge_round.hpp): at most
    // `limit` requests made before `cutoff`, oldest first.
    corvane::Result<corvane::duckdb::PurgeRound> purge_round(std::chrono::system_clock::time_point cutoff,
                                                             std::size_t limit);

private:
    corvane::duckdb::SharedConnectionPtr conn_;
    std::unique_ptr<corvane::duckdb::DeadLetters> dead_letters_;
    corvane::duckdb::CachedBlockRelease cached_release_;  // of the blocks and index buffers it keeps
};

struct AccessLog {
    std::optional<std::filesystem::path> jsonl_path;  // present when the JSONL sink is on
    std::shared_ptr<AccessLogDb> db;                  // present when the database sink is on

    bool enabled() const { return jsonl_path.has_value() || db != nullptr; }

    // Set by open_access_log when a sink is on.
    std::shared_ptr<AccessLogWriter> writer;

    // Writes the entry to the JSONL sink, then to the database; blocking.
    // Failures are logged; nothing is retried.
    void record_blocking(const AccessLogEntry& entry) const;
    // Hands the entry to the writer (written in the background); without a
    // writer, the same as record_blocking on the blocking pool.
    boost::asio::awaitable<void> record(AccessLogEntry entry) const;
    // Waits until every entry handed over so far is written.
    void flush() const;
};

// Opens the sinks; a sink whose setting is blank, or that cannot be set up,
// is off (the reason logged). Blocking: call at start-up.
AccessLog open_access_log(std::string_view jsonl_dir, std::string_view db_path);

// The admin name a bearer token stands for, for the log only: nothing
// without a token list or a "Bearer " credential; the first token equal to
// the credential (compared in constant time) gives its name; else "invalid".
std::optional<std::string> bearer_admin_name(const std::optional<std::vector<identity::AdminToken>>& admin_tokens,
                                             const std::optional<std::string_view>& authorization);

// The path of a request target: no query or fragment, "/" when empty.
std::string target_path(std::string_view target);

// What the layer takes from a request before passing it on.
struct RequestFacts {
    std::string method;
    std::string path;
    std::optional<std::string> client_ip;
    std::optional<std::string> user_agent;
    std::optional<std::string> user_id;
    std::optional<std::string> admin;
    corvane::platform::MonoInstant started{};
};

// `method` as received ("GET", ... or any other text); `peer` when the
// listener attached one. Looks up the login session of the cookie.
RequestFacts request_facts(std::string_view method, std::string_view target, const server::Headers& headers,
                           const std::optional<boost::asio::ip::address>& peer,
                           const std::optional<std::vector<identity::AdminToken>>& admin_tokens,
                           identity::LoginSessions& login_sessions);

// The entry once the response head is ready: timestamp from the UTC clock,
// duration from the monotonic clock, route and scope from the response's
// custom-route marker.
AccessLogEntry finish_entry(RequestFacts facts, unsigned status, const std::optional<server::RouteInfo>& route_info);

}  // namespace brenlow::access_log
