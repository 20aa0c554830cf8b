#pragma once
// A DuckDB connection and its prepared statements. Not thread-safe: shared
// connections sit behind a mutex (SharedConnection).
//
// A statement whose error says that a write of the database failed closes
// the database (Database::close_after_failed_write); every later statement
// on it, from any connection, fails with that reason without reaching
// DuckDB.
#include <duckdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/param.hpp"
#include "corvane/duckdb/query_result.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

class Statement {
public:
    explicit Statement(duckdb_prepared_statement handle, std::shared_ptr<Database> db = nullptr,
                       duckdb_connection conn = nullptr)
        : handle_(handle), db_(std::move(db)), conn_(conn) {}
    ~Statement();
    Statement(Statement&& o) noexcept : handle_(o.handle_), db_(std::move(o.db_)), conn_(o.conn_), ran_(o.ran_) {
        o.handle_ = nullptr;
    }
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::size_t parameter_count() const;
    // Whether DuckDB binds the statement again at every run with `params`:
    // a parameter whose type it could not settle when it prepared the
    // statement, or a value of another type than the one it settled.
    bool bound_again_with(const Params& params) const;
    // False the first time only: whether the statement has been run before
    // (through a connection's cache).
    bool ran_before() { return std::exchange(ran_, true); }
    // What kind of statement this is, as DuckDB reports it.
    duckdb_statement_type type() const;
    // Binds `params` in order (earlier bindings are cleared) and runs the
    // statement; the whole result is computed before this returns.
    Result<QueryResult> execute(const Params& params = {});
    // The same, but rows are produced while they are read.
    Result<QueryResult> execute_streaming(const Params& params = {});

private:
    Result<void> bind(const Params& params);
    Result<void> usable() const;
    std::string seen(std::string error) const;
    duckdb_prepared_statement handle_ = nullptr;
    std::shared_ptr<Database> db_;
    duckdb_connection conn_ = nullptr;
    bool ran_ = false;
};

// The statements of one text as DuckDB's parser splits it; each is
// prepared on demand, so a later one may use what an earlier one made.
class ExtractedStatements {
public:
    ExtractedStatements(duckdb_connection conn, duckdb_extracted_statements handle, std::size_t count,
                        std::shared_ptr<Database> db = nullptr)
        : conn_(conn), handle_(handle), count_(count), db_(std::move(db)) {}
    ~ExtractedStatements();
    ExtractedStatements(ExtractedStatements&& o) noexcept
        : conn_(o.conn_), handle_(o.handle_), count_(o.count_), db_(std::move(o.db_)) {
        o.handle_ = nullptr;
    }
    ExtractedStatements& operator=(ExtractedStatements&&) = delete;
    ExtractedStatements(const ExtractedStatements&) = delete;
    ExtractedStatements& operator=(const ExtractedStatements&) = delete;

    std::size_t size() const { return count_; }
    Result<Statement> prepare(std::size_t index) const;

private:
    duckdb_connection conn_;
    duckdb_extracted_statements handle_;
    std::size_t count_;
    std::shared_ptr<Database> db_;
};

class Connection {
public:
    // What a new connection sets for itself.
    enum class Setup : std::uint8_t {
        Own,        // its time zone and optimizers, below
        Instance,   // nothing: the instance set them for every connection (and may allow no change)
    };
    // Connects to `db`. Every connection works in UTC (TimeZone 'UTC'), so
    // times that DuckDB computes (now()) compare with the UTC times the
    // program binds, whatever the machine's time zone; see open() for the
    // optimizer it turns off.
    static Result<Connection> open(std::shared_ptr<Database> db, Setup setup = Setup::Own);

    ~Connection();
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs `sql`, which may hold several statements, without parameters.
    Result<void> execute_batch(std::string_view sql);

    Result<Statement> prepare(std::string_view sql);
    // The statements of `sql` (none for a text of only white space,
    // comments and semicolons); a text that does not parse is DuckDB's error.
    Result<ExtractedStatements> extract(std::string_view sql);
    // A statement from this connection's cache, prepared on first use.
    Result<Statement*> prepared(std::string_view sql);

    // Prepares `sql` afresh and runs it.
    Result<QueryResult> query(std::string_view sql, const Params& params = {});
    // Runs `sql` through the statement cache. The first run of a cached
    // statement checks that DuckDB can run it again without binding it
    // anew (Statement::bound_again_with); one that it cannot is counted
    // (statements_bound_again) and logged.
    Result<QueryResult> query_cached(std::string_view sql, const Params& params = {});
    // Runs one statement for its count of changed rows.
    Result<std::uint64_t> execute(std::string_view sql, const Params& params = {});
    Result<std::uint64_t> execute_cached(std::string_view sql, const Params& params = {});

    // The first column of the first row as a 64-bit integer (a count).
    Result<std::int64_t> query_count(std::string_view sql, const Params& params = {});

    duckdb_connection raw() const { return handle_; }

    // Lets go of the database (statements, connection, its handle on the
    // instance): every later statement fails with "the database connection
    // is closed".
    void close();
    bool is_open() const { return handle_ != nullptr; }
    // Whether a failed write closed its database.
    bool database_closed() const { return db_ && db_->closed(); }
    // Why statements fail at once (a closed connection or database); empty
    // when they may run.
    std::string unusable_reason() const;
    // Records DuckDB's error of a statement of this connection: a failed
    // write closes the database. Returns the error.
    std::string seen(std::string error) const;

private:
    Connection(std::shared_ptr<Database> db, duckdb_connection handle) : db_(std::move(db)), handle_(handle) {}

    static constexpr std::size_t kStatementCacheCapacity = 128;

    std::shared_ptr<Database> db_;
    duckdb_connection handle_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// How many cached statements, in this process so far, DuckDB binds again at
// every run (their parameters' types unsettled, or other than the values'):
// such a statement costs a bind and a plan each time.
std::size_t statements_bound_again();

// Opens (or joins) the database of `path` and connects to it.
Result<Connection> connect(std::string_view path, AccessMode mode = AccessMode::ReadWrite);

}  // namespace corvane::duckdb
