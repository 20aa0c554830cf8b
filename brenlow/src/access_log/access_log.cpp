/*
 * Turns each HTTP request into one log entry and writes it to a JSONL file, a DuckDB table or
 * both. request_facts gathers what is known when the request arrives, and finish_entry adds the
 * status, the times and the route at its end. AccessLog::record hands the entry to
 * AccessLogWriter, whose rounds go to the file first and to the database second. Two flags on
 * every pending entry remember which of the two is done with it, so a round that is tried again
 * skips finished work.
 */
#include "brenlow/access_log/access_log.hpp"

#include <cerrno>
#include <chrono>
#include <span>
#include <tuple>

#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/util/json.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/log_file.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/time_format.hpp"

// An entry as its dead-letter line keeps it.
namespace corvane::config {

// insert_round turns an entry into JSON through this description. The keys are the ones jsonl_line
// writes by hand, so a new field has to be added here, in jsonl_line, in the appender's column
// list and in kMigration.
template <>
struct Describe<brenlow::access_log::AccessLogEntry> {
    using T = brenlow::access_log::AccessLogEntry;
    static constexpr std::string_view name = "AccessLogEntry";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(timestamp), CORVANE_FIELD(method), CORVANE_FIELD(path), CORVANE_FIELD(status),
        CORVANE_FIELD(duration_ms), CORVANE_FIELD(client_ip), CORVANE_FIELD(user_agent), CORVANE_FIELD(user_id),
        CORVANE_FIELD(admin), CORVANE_FIELD(route), CORVANE_FIELD(scope),
    };
};

}  // namespace corvane::config

namespace brenlow::access_log {

namespace log = corvane::log;
using corvane::duckdb::Connection;

namespace {

// The id comes from the sequence by default, which is why the appender in insert_round can leave
// that column out. Purging selects rows by the indexed timestamp.
constexpr std::string_view kSchema =
    "CREATE SEQUENCE IF NOT EXISTS http_requests_seq;"
    "CREATE TABLE IF NOT EXISTS http_requests ("
    " id BIGINT PRIMARY KEY DEFAULT nextval('http_requests_seq'),"
    " timestamp TIMESTAMP NOT NULL,"
    " method TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " status INTEGER NOT NULL,"
    " duration_ms BIGINT NOT NULL,"
    " client_ip TEXT,"
    " user_agent TEXT,"
    " user_id TEXT,"
    " admin TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_http_requests_ts ON http_requests(timestamp);";

// Runs at every open, after kSchema, because it alters the table made there. route and scope exist
// only through these statements, even in a new file; IF NOT EXISTS makes running them again
// harmless. Rows stored before a column was added read NULL in it.
constexpr std::string_view kMigration =
    "ALTER TABLE http_requests ADD COLUMN IF NOT EXISTS user_id TEXT;"
    "ALTER TABLE http_requests ADD COLUMN IF NOT EXISTS admin TEXT;"
    "ALTER TABLE http_requests ADD COLUMN IF NOT EXISTS route TEXT;"
    "ALTER TABLE http_requests ADD COLUMN IF NOT EXISTS scope TEXT;";

constexpr std::string_view kOpenFailed = "failed to open access log DB — continuing without DB access log";


// What every instance of the database is set to: one thread (the writer's
// small appends only wait on worker threads) and the stores' memory limit,
// so that the blocks and index buffers of its history never take more.
corvane::Result<void> settings(corvane::duckdb::Connection& conn) {
    // These are settings of the running DuckDB instance and are not stored in the file, so open_db
    // applies them once itself and also registers this function for reopening.
    return conn.execute_batch("SET threads = 1; SET memory_limit = " +
                              corvane::duckdb::string_literal(corvane::duckdb::kStoreMemoryLimit));
}

// Gives null on any failure up to the migration, after logging it; open_access_log then goes on
// with the JSONL file alone, if there is one.
std::shared_ptr<AccessLogDb> open_db(const std::string& path) {
    const std::filesystem::path p{path};
    // A bare file name such as "access.db" has an empty parent path, so no folder is created for
    // it.
    if (p.has_parent_path() && !p.parent_path().empty()) corvane::platform::create_dir_all(p.parent_path());
    const auto t0 = std::chrono::steady_clock::now();
    auto conn = corvane::duckdb::open_store_file(path, "access log", kLogTarget);
    if (!conn) {
        log::error(kLogTarget, kOpenFailed, {{"path", path}, {"error", conn.error()}});
        return nullptr;
    }
    (*conn)->on_reopen(&settings);
    auto guard = (*conn)->lock();
    if (auto st = settings(*guard); !st) {
        log::error(kLogTarget, kOpenFailed, {{"path", path}, {"error", st.error()}});
        return nullptr;
    }
    for (std::string_view batch : {kSchema, kMigration}) {
        if (auto st = guard->execute_batch(batch); !st) {
            log::error(kLogTarget, kOpenFailed, {{"path", path}, {"error", st.error()}});
            return nullptr;
        }
    }
    // Moves the schema changes from the write-ahead log into the database file. A failure only
    // warns, because the tables are already usable without it.
    if (auto st = guard->execute_batch("CHECKPOINT"); !st)
        log::warn(kLogTarget, "access log checkpoint after DDL failed", {{"path", path}, {"error", st.error()}});
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    // Microseconds are divided by 1000.0 to keep the fraction: 2500 becomes "2.500000ms".
    log::info(kLogTarget, "access log DB open timing",
              {{"path", path}, {"open", std::to_string(elapsed.count() / 1000.0) + "ms"}});
    return std::make_shared<AccessLogDb>(std::move(*conn), path);
}

}  // namespace

namespace {

// Printable ASCII without a quote or a backslash: written as it stands.
bool plain_ascii(std::string_view text) {
    // Bytes are read as unsigned, so those of a UTF-8 sequence are 0x80 or more and fail the test:
    // "GET" passes, while a text with an accented letter goes through the JSON writer.
    for (const unsigned char c : text)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

// A JSON string as the shared JSON text writer writes it; plain texts, the
// usual case, without building a JSON value.
void add_string(std::string& out, std::string_view text) {
    if (plain_ascii(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        out += corvane::to_json_text(corvane::Json(std::string(text)));
    }
}

void add_optional(std::string& out, const std::optional<std::string>& text) {
    if (text)
        add_string(out, *text);
    else
        out += "null";
}

}  // namespace

// Builds one complete JSON object with its newline, so lines can be joined by plain appending, as
// write_round does. Numbers stand unquoted and absent texts become null, as in
// "status":404,"duration_ms":12,"client_ip":null. Values of string type must go through
// add_string, or a quote in a user agent would break the line.
std::string jsonl_line(const AccessLogEntry& e) {
    std::string out;
    out.reserve(256);
    out += "{\"timestamp\":";
    add_string(out, e.timestamp);
    out += ",\"method\":";
    add_string(out, e.method);
    out += ",\"path\":";
    add_string(out, e.path);
    out += ",\"status\":";
    out += std::to_string(e.status);
    out += ",\"duration_ms\":";
    out += std::to_string(e.duration_ms);
    out += ",\"client_ip\":";
    add_optional(out, e.client_ip);
    out += ",\"user_agent\":";
    add_optional(out, e.user_agent);
    out += ",\"user_id\":";
    add_optional(out, e.user_id);
    out += ",\"admin\":";
    add_optional(out, e.admin);
    out += ",\"route\":";
    add_optional(out, e.route);
    out += ",\"scope\":";
    add_optional(out, e.scope);
    out += "}\n";
    return out;
}

// dead_letters_ stays null when no journal is possible for the path, and insert_round passes that
// null on.
AccessLogDb::AccessLogDb(corvane::duckdb::SharedConnectionPtr conn, const std::string& path) : conn_(std::move(conn)) {
    if (corvane::duckdb::journal_possible(path)) {
        dead_letters_ = std::make_unique<corvane::duckdb::DeadLetters>("access log", path);
        dead_letters_->report_existing();
    }
}

// Copies the entry, because insert_batch moves from the vector it is given.
void AccessLogDb::insert(const AccessLogEntry& e) {
    std::vector<AccessLogEntry> one{e};
    insert_batch(one);
}

// The direct way without a writer: it opens the file for every entry and blocks, so record runs it
// on the blocking pool. A file error is logged and does not keep the entry from the database.
void AccessLog::record_blocking(const AccessLogEntry& entry) const {
    if (jsonl_path) {
        const std::string line = jsonl_line(entry);
        corvane::platform::FsError error;
        auto file = corvane::platform::AppendFile::open(*jsonl_path, &error);
        if (!file) {
            log::error(kLogTarget, "access log JSONL open failed",
                       {{"path", jsonl_path->string()}, {"error", error.message}});
        } else if (!file->write_all(line, &error)) {
            log::error(kLogTarget, "access log JSONL write failed",
                       {{"path", jsonl_path->string()}, {"error", error.message}});
        }
    }
    if (db) db->insert(entry);
}

// With a writer the entry goes to its queue. Without one, the task captures a copy of this
// AccessLog, so its path and its share of the database stay valid while the blocking work runs.
boost::asio::awaitable<void> AccessLog::record(AccessLogEntry entry) const {
    if (!enabled()) co_return;
    if (writer) {
        co_await writer->submit(std::move(entry));
        co_return;
    }
    auto work = [log = *this, e = std::move(entry)]() { log.record_blocking(e); };
    co_await server::run_blocking(std::move(work));
}

// Without a writer there is no queue to empty, since record itself waits for the blocking write.
void AccessLog::flush() const {
    if (writer) writer->flush();
}

// Used by the writer's rounds and by insert_batch. The three callbacks say how rows are inserted,
// how one entry is described as JSON and how it is marked once dealt with.
corvane::duckdb::RoundOutcome AccessLogDb::insert_round(std::span<PendingEntry> entries) {
    cached_release_.now_and_then(conn_, corvane::duckdb::kStoreMemoryLimit, "access log", kLogTarget);
    corvane::duckdb::RoundRows<PendingEntry> how;
    how.insert = [](Connection& conn, std::span<PendingEntry* const> rows) -> corvane::Result<void> {
        // A table appender (the timestamp text becomes a TIMESTAMP as it is
        // appended): far cheaper to run than a query over appended rows.
        auto appender = corvane::duckdb::Appender::for_table(conn, "http_requests",
                                                             {"timestamp", "method", "path", "status", "duration_ms",
                                                              "client_ip", "user_agent", "user_id", "admin", "route",
                                                              "scope"});
        if (!appender.ok()) return corvane::Err{appender.error()};
        // Values are matched to columns by position alone, so the add calls must keep the order of
        // the column list above. The integers are widened to 64 bits for the appender.
        for (const PendingEntry* pending : rows) {
            const AccessLogEntry* e = &pending->entry;
            appender->add(e->timestamp).add(e->method).add(e->path).add(static_cast<std::int64_t>(e->status));
            appender->add(static_cast<std::int64_t>(e->duration_ms)).add(e->client_ip).add(e->user_agent);
            appender->add(e->user_id).add(e->admin).add(e->route).add(e->scope);
            if (auto done = appender->end_row(); !done.ok()) return done;
        }
        // Appended rows are buffered, so an error in them may show only here; returning it makes
        // it the result of the insert.
        return appender->flush();
    };
    how.describe = [](const PendingEntry& e) { return corvane::config::to_json(e.entry); };
    // The result is ignored: once this is called for an entry, the database side counts as
    // finished with it, whatever the outcome was.
    how.done = [](PendingEntry& e, const corvane::Result<void>&) { e.in_db = true; };
    return corvane::duckdb::write_round_or_set_aside<PendingEntry>(*conn_, dead_letters_.get(), how, entries,
                                                                   std::nullopt);
}

// Moves the entries out of the caller's vector, whose elements must not be read afterwards. There
// is one attempt only: what the round leaves unfinished is logged and not kept.
void AccessLogDb::insert_batch(std::vector<AccessLogEntry>& entries) {
    std::vector<PendingEntry> pending;
    pending.reserve(entries.size());
    for (auto& e : entries) pending.push_back({std::move(e), false, false});
    const auto outcome = insert_round(pending);
    if (outcome.finished < pending.size())
        log::error(kLogTarget, "access log DB insert failed",
                   {{"entries", pending.size() - outcome.finished}, {"error", outcome.error}});
}

namespace {

// Appends `lines` to the JSONL file whole or not at all (a write the disk
// cut short is taken back); `opened`: whether the file opened.
bool append_lines(const std::filesystem::path& path, std::string_view lines, corvane::platform::FsError* error,
                  bool* opened) {
    auto file = corvane::platform::LogFile::open(path, error);
    *opened = file.has_value();
    if (!file) return false;
    // The size before the append is where a failed write is cut back to: if 1000 bytes grew to
    // 1040 before the error, the file returns to 1000 and no half line stays in front of the next
    // one.
    const auto size = file->size(error);
    if (!size) return false;
    if (file->append(lines, error)) return true;
    // A separate error object keeps the append's own error for the caller, which decides by its
    // code whether to try again.
    corvane::platform::FsError ignored;
    (void)file->truncate(*size, &ignored);
    return false;
}

// Whether a failed file operation can succeed later by itself, by the
// system's error number: a full disk, no inode left, a quota, a device
// error, no descriptor or memory to spare now. A folder that is gone or a
// file the server may not write is the operator's to mend.
bool passes(int code) {
    // True makes write_round leave the entries unmarked for the file, so they come round again;
    // false makes it give up the file for them.
    switch (code) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
        case EINTR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The round callback holds `this`, so the object must stay where it was built. The label is the
// database path, or the JSONL path when there is no database; it is read from jsonl_path_ because
// the parameter has already been moved from.
AccessLogWriter::AccessLogWriter(std::optional<std::filesystem::path> jsonl_path, std::shared_ptr<AccessLogDb> db,
                                 std::string db_path)
    : jsonl_path_(std::move(jsonl_path)),
      db_(std::move(db)),
      writer_(corvane::duckdb::Rounds<PendingEntry>{
                  [this](std::vector<PendingEntry>& round) { return write_round(round); }, "access log",
                  db_path.empty() && jsonl_path_ ? jsonl_path_->string() : std::move(db_path)},
              kWriterBacklog, kWriterBacklog, kWriterLinger) {
    writer_.name_threads("access-log");
}

boost::asio::awaitable<void> AccessLogWriter::submit(AccessLogEntry entry) {
    const auto now = writer_.stats();
    // Entries are dropped only when writing fails and the queue has also reached the limit, which
    // bounds memory during a long failure. The modulo logs the first drop and then one in every
    // kKeptWhileFailing, so the log is not flooded.
    if (now.failing && now.queued >= kKeptWhileFailing) {
        if (dropped_.fetch_add(1) % kKeptWhileFailing == 0)
            log::error(kLogTarget, "access log cannot write and keeps no more entries — dropping them",
                       {{"kept", now.queued}, {"dropped", dropped_.load()}});
        co_return;
    }
    // Queued before the wait: no temporary of the item lives across the suspension.
    auto queued = writer_.submit(PendingEntry{std::move(entry), false, false});
    co_await std::move(queued);
}

// Answers how many entries from the front are finished in both places. An entry that is not
// finished keeps its flags, so a later attempt does only the missing half.
corvane::duckdb::RoundOutcome AccessLogWriter::write_round(std::vector<PendingEntry>& round) {
    std::string error;
    if (jsonl_path_) {
        std::string lines;
        // Entries already in the file are skipped: after a database failure the same entries may
        // come back, and writing them again would duplicate their lines.
        for (const auto& e : round)
            if (!e.in_file) lines += jsonl_line(e.entry);
        corvane::platform::FsError fs_error;
        bool opened = false;
        if (lines.empty() || append_lines(*jsonl_path_, lines, &fs_error, &opened)) {
            // append_lines writes all lines or none, so the whole round can be marked at once.
            for (auto& e : round) e.in_file = true;
        } else if (passes(fs_error.code)) {
            error = "cannot write " + jsonl_path_->string() + ": " + fs_error.message;  // kept, tried again
        } else {
            // Waiting would not cure this error, so the entries are marked although the file lacks
            // them. They still go to the database and do not hold up the queue.
            log::error(kLogTarget, opened ? "access log JSONL write failed" : "access log JSONL open failed",
                       {{"path", jsonl_path_->string()}, {"error", fs_error.message}});
            for (auto& e : round) e.in_file = true;
        }
    } else {
        // A place that is not configured counts as done; otherwise the count below would never
        // move.
        for (auto& e : round) e.in_file = true;
    }
    if (db_) {
        // The database takes entries in order: those it has are the first.
        std::size_t first = 0;
        while (first < round.size() && round[first].in_db) ++first;
        if (first < round.size()) {
            // With in_db true, true, false, the scan stops at 2 and only the third entry is passed
            // on. An earlier file error is kept in preference to the database's.
            const auto outcome = db_->insert_round(std::span<PendingEntry>(round).subspan(first));
            if (!outcome.error.empty() && error.empty()) error = outcome.error;
        }
    } else {
        for (auto& e : round) e.in_db = true;
    }
    // Only an unbroken run from the front counts. If all five entries are in the file but the
    // database took the first three, done is 3 and the round is reported as partly finished with
    // an error text.
    std::size_t done = 0;
    while (done < round.size() && round[done].in_file && round[done].in_db) ++done;
    if (done == round.size()) return corvane::duckdb::RoundOutcome::all(done);
    return {done, error.empty() ? std::string("the access log did not take the entries") : error};
}

// A blank path turns that output off. The trimming serves only this test: the paths are used as
// given. A database that failed to open is null here, so the writer is given an empty path for it
// and uses the JSONL path as its label.
AccessLog open_access_log(std::string_view jsonl_dir, std::string_view db_path) {
    AccessLog out;
    if (!corvane::util::trim_unicode(jsonl_dir).empty()) {
        const std::filesystem::path dir{std::string(jsonl_dir)};
        corvane::platform::create_dir_all(dir);
        out.jsonl_path = dir / "access.jsonl";
    }
    if (!corvane::util::trim_unicode(db_path).empty()) out.db = open_db(std::string(db_path));
    if (out.enabled())
        out.writer = std::make_shared<AccessLogWriter>(out.jsonl_path, out.db, out.db ? std::string(db_path) : "");
    return out;
}

// None means there is no bearer credential to judge: no tokens configured, another scheme or an
// empty credential. A credential that matches no token gives "invalid", so the attempt shows in
// the log. If two entries share a token, the first one's name is used.
std::optional<std::string> bearer_admin_name(const std::optional<std::vector<identity::AdminToken>>& admin_tokens,
                                             const std::optional<std::string_view>& authorization) {
    constexpr std::string_view kScheme = "Bearer ";
    if (!admin_tokens || !authorization || authorization->size() <= 6 || !authorization->starts_with(kScheme))
        return std::nullopt;
    const std::string_view credential = corvane::util::trim_unicode(authorization->substr(kScheme.size()));
    if (credential.empty()) return std::nullopt;
    std::optional<std::string> found;
    for (const auto& token : *admin_tokens) {
        // Every token is compared, so the time taken does not tell which one matched.
        const bool equal = identity::secrets_equal(credential, token.token);
        if (equal && !found) found = token.name;
    }
    return found ? found : std::optional<std::string>("invalid");
}

std::string target_path(std::string_view target) {
    // Absolute form ("http://host/path"): the path starts after the authority.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        const auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
    }
    target = target.substr(0, target.find_first_of("?#"));
    return target.empty() ? std::string("/") : std::string(target);
}

// Called when the request arrives, since the duration is counted from the clock reading taken
// here. The texts are copied, so the facts do not depend on the request's buffers.
RequestFacts request_facts(std::string_view method, std::string_view target, const server::Headers& headers,
                           const std::optional<boost::asio::ip::address>& peer,
                           const std::optional<std::vector<identity::AdminToken>>& admin_tokens,
                           identity::LoginSessions& login_sessions) {
    RequestFacts f;
    f.started = corvane::platform::mono_now();
    f.method = std::string(method);
    f.path = target_path(target);
    if (peer) f.client_ip = peer->to_string();
    if (auto ua = server::visible_header(headers, "user-agent")) f.user_agent = std::string(*ua);
    // An empty user id header counts as absent, whereas an empty user agent is kept as it is.
    if (auto id = server::visible_header(headers, "x-user-id"); id && !id->empty()) f.user_id = std::string(*id);
    f.admin = bearer_admin_name(admin_tokens, server::visible_header(headers, "authorization"));
    // The session cookie is looked up only when the header gave no name. A wrong bearer token
    // gives "invalid", so it is not replaced by the name of a logged-in admin.
    if (!f.admin) {
        if (auto token = server::session_cookie_token(headers, identity::kSessionCookie))
            f.admin = identity::lookup_login_session(login_sessions, *token);
    }
    return f;
}

// The timestamp is the wall-clock time at the end of the request, not at its start.
AccessLogEntry finish_entry(RequestFacts facts, unsigned status, const std::optional<server::RouteInfo>& route_info) {
    AccessLogEntry e;
    e.timestamp = corvane::util::format_sql_timestamp(corvane::platform::utc_now());
    // The monotonic clock keeps the duration right when the system time is changed. Milliseconds
    // are cut, not rounded: 1999 microseconds are logged as 1.
    const auto elapsed = corvane::platform::mono_now() - facts.started;
    e.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    e.method = std::move(facts.method);
    e.path = std::move(facts.path);
    e.status = static_cast<std::uint16_t>(status);
    e.client_ip = std::move(facts.client_ip);
    e.user_agent = std::move(facts.user_agent);
    e.user_id = std::move(facts.user_id);
    e.admin = std::move(facts.admin);
    // Without route information both fields stay absent and are written as null.
    if (route_info) {
        e.route = route_info->route;
        e.scope = route_info->scope;
    }
    return e;
}

corvane::Result<corvane::duckdb::PurgeRound> AccessLogDb::purge_round(std::chrono::system_clock::time_point cutoff,
                                                                      std::size_t limit) {
    // The comparison is strict, so a row stamped exactly at the cutoff stays. The cutoff is bound
    // as text and cast in SQL to match the column's type.
    static const corvane::duckdb::PurgeTable kExpired{"http_requests", "id", "timestamp < CAST(? AS TIMESTAMP)", {}};
    return corvane::duckdb::purge_round(*conn_, kExpired, {corvane::util::format_sql_seconds(cutoff)}, limit);
}

}  // namespace brenlow::access_log
