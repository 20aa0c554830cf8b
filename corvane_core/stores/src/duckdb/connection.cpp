#include "corvane/duckdb/connection.hpp"

#include <fmt/format.h>

#include <atomic>
#include <type_traits>
#include <variant>

#include "corvane/duckdb/error_kinds.hpp"
#include "corvane/log/log.hpp"
#include "error_watch.hpp"

namespace corvane::duckdb {
namespace {

std::string result_error(duckdb_result& res, std::string_view fallback) {
    const char* e = duckdb_result_error(&res);
    return e ? std::string(e) : std::string(fallback);
}

constexpr std::string_view kClosedConnection = "Connection Error: the database connection is closed";

// DuckDB's error with the type of its own cause in front (error_watch.hpp);
// a failed write of the database closes it (see database.hpp).
std::string note_error(const std::shared_ptr<Database>& db, duckdb_connection conn, std::string error) {
    auto kind = detail::failure_kind(conn, std::move(error));
    if (db && is_failed_write(kind.text, kind.error_number, kind.commit))
        db->close_after_failed_write(kind.text, conn);
    return std::move(kind.text);
}

}  // namespace

// ---- Statement ----

Statement::~Statement() {
    if (handle_) duckdb_destroy_prepare(&handle_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (handle_) duckdb_destroy_prepare(&handle_);
        handle_ = o.handle_;
        ran_ = o.ran_;
        o.handle_ = nullptr;
    }
    return *this;
}

std::size_t Statement::parameter_count() const { return duckdb_nparams(handle_); }

bool Statement::bound_again_with(const Params& params) const {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const duckdb_type settled = duckdb_param_type(handle_, i + 1);
        if (settled == DUCKDB_TYPE_INVALID) return true;
        const duckdb_type given = std::visit(
            [](const auto& v) -> duckdb_type {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) return DUCKDB_TYPE_INVALID;  // null: any type
                else if constexpr (std::is_same_v<V, bool>) return DUCKDB_TYPE_BOOLEAN;
                else if constexpr (std::is_same_v<V, std::int64_t>) return DUCKDB_TYPE_BIGINT;
                else if constexpr (std::is_same_v<V, double>) return DUCKDB_TYPE_DOUBLE;
                else return DUCKDB_TYPE_VARCHAR;
            },
            params[i].value());
        if (given != DUCKDB_TYPE_INVALID && given != settled) return true;
    }
    return false;
}

Result<void> Statement::usable() const {
    if (db_ && db_->closed()) return Err{db_->closed_reason()};
    return {};
}

std::string Statement::seen(std::string error) const { return note_error(db_, conn_, std::move(error)); }

duckdb_statement_type Statement::type() const { return duckdb_prepared_statement_type(handle_); }

// ---- ExtractedStatements ----

ExtractedStatements::~ExtractedStatements() {
    if (handle_) duckdb_destroy_extracted(&handle_);
}

Result<Statement> ExtractedStatements::prepare(std::size_t index) const {
    duckdb_prepared_statement stmt = nullptr;
    if (duckdb_prepare_extracted_statement(conn_, handle_, index, &stmt) != DuckDBSuccess) {
        const char* e = stmt ? duckdb_prepare_error(stmt) : nullptr;
        std::string err = e ? e : "cannot prepare statement";
        if (stmt) duckdb_destroy_prepare(&stmt);
        return Err{note_error(db_, conn_, err)};
    }
    return Statement(stmt, db_, conn_);
}

Result<void> Statement::bind(const Params& params) {
    duckdb_clear_bindings(handle_);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const idx_t idx = i + 1;
        duckdb_state st = std::visit(
            [&](const auto& v) -> duckdb_state {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) return duckdb_bind_null(handle_, idx);
                else if constexpr (std::is_same_v<V, bool>) return duckdb_bind_boolean(handle_, idx, v);
                else if constexpr (std::is_same_v<V, std::int64_t>) return duckdb_bind_int64(handle_, idx, v);
                else if constexpr (std::is_same_v<V, double>) return duckdb_bind_double(handle_, idx, v);
                else return duckdb_bind_varchar_length(handle_, idx, v.data(), v.size());
            },
            params[i].value());
        if (st != DuckDBSuccess) {
            const char* e = duckdb_prepare_error(handle_);
            return Err{e ? std::string(e) : fmt::format("cannot bind parameter {}", idx)};
        }
    }
    return {};
}

Result<QueryResult> Statement::execute(const Params& params) {
    if (auto u = usable(); !u.ok()) return Err{u.error()};
    if (auto b = bind(params); !b.ok()) return Err{b.error()};
    auto res = std::make_unique<duckdb_result>();
    if (duckdb_execute_prepared(handle_, res.get()) != DuckDBSuccess) {
        std::string err = result_error(*res, "statement failed");
        duckdb_destroy_result(res.get());
        return Err{seen(std::move(err))};
    }
    return QueryResult(std::move(res));
}

Result<QueryResult> Statement::execute_streaming(const Params& params) {
    if (auto u = usable(); !u.ok()) return Err{u.error()};
    if (auto b = bind(params); !b.ok()) return Err{b.error()};
    duckdb_pending_result pending = nullptr;
    if (duckdb_pending_prepared_streaming(handle_, &pending) != DuckDBSuccess) {
        const char* e = pending ? duckdb_pending_error(pending) : nullptr;
        std::string err = e ? e : "statement failed";
        if (pending) duckdb_destroy_pending(&pending);
        return Err{seen(std::move(err))};
    }
    auto res = std::make_unique<duckdb_result>();
    auto st = duckdb_execute_pending(pending, res.get());
    duckdb_destroy_pending(&pending);
    if (st != DuckDBSuccess) {
        std::string err = result_error(*res, "statement failed");
        duckdb_destroy_result(res.get());
        return Err{seen(std::move(err))};
    }
    return QueryResult(std::move(res));
}

// ---- Connection ----

Result<Connection> Connection::open(std::shared_ptr<Database> db, Setup setup) {
    if (db->closed()) return Err{db->closed_reason()};
    duckdb_connection handle = nullptr;
    if (duckdb_connect(db->raw(), &handle) != DuckDBSuccess)
        return Err{std::string("Connection Error: cannot connect to the database")};
    detail::watch_errors(handle);
    Connection conn(std::move(db), handle);
    if (setup == Setup::Instance) return conn;
    // Without the time-zone extension DuckDB works in UTC already, and the
    // setting does not exist: its absence is not an error.
    (void)conn.execute_batch("SET TimeZone = 'UTC'");
    // Statements are cached and run again long after they were planned. With
    // statistics propagation a plan sizes its sort keys and compresses its
    // sorted and grouped columns by the table's statistics at planning time;
    // run later over rows outside those bounds (a statement first prepared on
    // an empty table, texts longer or numbers larger than any seen then) it
    // returns cut texts, garbage or crashes. Plans here must stay valid as the
    // tables grow.
    if (auto off = conn.execute_batch("SET disabled_optimizers = 'statistics_propagation'"); !off.ok())
        return Err{"cannot configure the connection: " + off.error()};
    return conn;
}

Connection::~Connection() {
    cache_.clear();
    if (handle_) duckdb_disconnect(&handle_);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::move(o.db_)), handle_(o.handle_), cache_(std::move(o.cache_)) {
    o.handle_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        cache_.clear();
        if (handle_) duckdb_disconnect(&handle_);
        db_ = std::move(o.db_);
        handle_ = o.handle_;
        o.handle_ = nullptr;
        cache_ = std::move(o.cache_);
    }
    return *this;
}

void Connection::close() {
    cache_.clear();
    if (handle_) duckdb_disconnect(&handle_);
    handle_ = nullptr;
    db_.reset();
}

std::string Connection::unusable_reason() const {
    if (!handle_) return std::string(kClosedConnection);
    if (db_ && db_->closed()) return db_->closed_reason();
    return {};
}

std::string Connection::seen(std::string error) const { return note_error(db_, handle_, std::move(error)); }

Result<void> Connection::execute_batch(std::string_view sql) {
    if (auto why = unusable_reason(); !why.empty()) return Err{std::move(why)};
    duckdb_result res;
    const std::string text(sql);
    if (duckdb_query(handle_, text.c_str(), &res) != DuckDBSuccess) {
        std::string err = result_error(res, "statement failed");
        duckdb_destroy_result(&res);
        return Err{seen(std::move(err))};
    }
    duckdb_destroy_result(&res);
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (auto why = unusable_reason(); !why.empty()) return Err{std::move(why)};
    duckdb_prepared_statement stmt = nullptr;
    const std::string text(sql);
    if (duckdb_prepare(handle_, text.c_str(), &stmt) != DuckDBSuccess) {
        const char* e = stmt ? duckdb_prepare_error(stmt) : nullptr;
        std::string err = e ? e : "cannot prepare statement";
        if (stmt) duckdb_destroy_prepare(&stmt);
        return Err{seen(std::move(err))};
    }
    return Statement(stmt, db_, handle_);
}

Result<ExtractedStatements> Connection::extract(std::string_view sql) {
    if (auto why = unusable_reason(); !why.empty()) return Err{std::move(why)};
    duckdb_extracted_statements handle = nullptr;
    const std::string text(sql);
    const idx_t count = duckdb_extract_statements(handle_, text.c_str(), &handle);
    ExtractedStatements out(handle_, handle, count, db_);
    if (count == 0 && handle) {
        if (const char* e = duckdb_extract_statements_error(handle); e && *e) return Err{std::string(e)};
    }
    return out;
}

Result<Statement*> Connection::prepared(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second.get();
    auto stmt = prepare(sql);
    if (!stmt.ok()) return Err{stmt.error()};
    if (cache_.size() >= kStatementCacheCapacity) cache_.clear();
    auto& slot = cache_[std::move(key)];
    slot = std::make_unique<Statement>(std::move(stmt.value()));
    return slot.get();
}

Result<QueryResult> Connection::query(std::string_view sql, const Params& params) {
    auto stmt = prepare(sql);
    if (!stmt.ok()) return Err{stmt.error()};
    return stmt->execute(params);
}

namespace {

constexpr std::string_view kStatementLogTarget = "corvane_core::duckdb";

std::atomic<std::size_t> bound_again_count{0};

}  // namespace

std::size_t statements_bound_again() { return bound_again_count.load(std::memory_order_relaxed); }

Result<QueryResult> Connection::query_cached(std::string_view sql, const Params& params) {
    auto stmt = prepared(sql);
    if (!stmt.ok()) return Err{stmt.error()};
    if (!(*stmt)->ran_before() && (*stmt)->bound_again_with(params)) {
        bound_again_count.fetch_add(1, std::memory_order_relaxed);
        log::debug(kStatementLogTarget, "a cached statement is bound again at every run", {{"sql", std::string(sql)}});
    }
    return (*stmt)->execute(params);
}

Result<std::uint64_t> Connection::execute(std::string_view sql, const Params& params) {
    auto res = query(sql, params);
    if (!res.ok()) return Err{res.error()};
    return res->rows_changed();
}

Result<std::uint64_t> Connection::execute_cached(std::string_view sql, const Params& params) {
    auto res = query_cached(sql, params);
    if (!res.ok()) return Err{res.error()};
    return res->rows_changed();
}

Result<std::int64_t> Connection::query_count(std::string_view sql, const Params& params) {
    auto res = query(sql, params);
    if (!res.ok()) return Err{res.error()};
    if (!res->next()) return Err{res->fetch_error().value_or("the query returned no row")};
    return res->i64(0);
}

Result<Connection> connect(std::string_view path, AccessMode mode) {
    auto db = open_database(path, mode);
    if (!db.ok()) return Err{db.error()};
    return Connection::open(std::move(db.value()));
}

}  // namespace corvane::duckdb
