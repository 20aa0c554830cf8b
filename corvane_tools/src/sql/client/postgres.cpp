// PostgreSQL through libpq, without blocking: every exchange waits on the
// connection's socket. Statements go through the extended protocol with no
// parameters, so a text holds one statement; results come row by row.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "corvane/platform/descriptor_wait.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane_tools/sql/sql_client.hpp"

namespace corvane::tools::sql_client {
namespace {

namespace asio = boost::asio;
using platform::Readiness;

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnFree>;
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

std::string trimmed(const char* text, std::string_view fallback) {
    std::string out = text && *text ? text : std::string(fallback);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string type_name(Oid oid) {
    switch (oid) {
        case 16: return "boolean";
        case 20: return "bigint";
        case 21: return "smallint";
        case 23: return "integer";
        case 700: return "real";
        case 701: return "double";
        case 1700: return "numeric";
        case 114:
        case 3802: return "json";
        case 17: return "blob";
        case 25: return "text";
        case 1043: return "varchar";
        case 1042: return "bpchar";
        case 18: return "char";
        case 19: return "name";
        case 26: return "oid";
        case 1082: return "date";
        case 1083: return "time";
        case 1114: return "timestamp";
        case 1184: return "timestamptz";
        case 1186: return "interval";
        case 2950: return "uuid";
        default: return "oid " + std::to_string(oid);
    }
}

class PgConnection final : public Connection {
public:
    explicit PgConnection(ConnPtr conn) : conn_(std::move(conn)) {}

    Backend backend() const override { return Backend::Postgres; }
    bool broken() const override { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }

    asio::awaitable<Result<Rows>> query(std::string_view sql, std::size_t limit) override {
        Rows out;
        auto done = co_await each_result(sql, [&](PGresult* res) {
            if (PQresultStatus(res) != PGRES_SINGLE_TUPLE) return;
            const int ncols = PQnfields(res);
            if (out.columns.empty() && out.rows.empty() && !out.has_more) {
                for (int i = 0; i < ncols; ++i) out.columns.push_back({PQfname(res, i), type_name(PQftype(res, i))});
            }
            if (out.rows.size() >= limit) {
                out.has_more = true;
                return;
            }
            std::vector<Cell> row;
            for (int i = 0; i < ncols; ++i) row.push_back(cell(res, i));
            out.rows.push_back(std::move(row));
        });
        if (!done) co_return Err{done.error()};
        co_return out;
    }

    asio::awaitable<Result<std::uint64_t>> execute(std::string_view sql) override {
        std::uint64_t affected = 0;
        auto done = co_await each_result(sql, [&](PGresult* res) {
            const auto status = PQresultStatus(res);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                affected += std::strtoull(PQcmdTuples(res), nullptr, 10);
        });
        if (!done) co_return Err{done.error()};
        co_return affected;
    }

    asio::awaitable<bool> ping() override {
        if (broken()) co_return false;
        if (auto sent = co_await send("", false); !sent) co_return false;
        bool ok = true;
        for (;;) {
            auto next = co_await next_result();
            if (!next) co_return false;
            if (!*next) break;
            if (PQresultStatus(next->get()) != PGRES_EMPTY_QUERY) ok = false;
        }
        co_return ok && !broken();
    }

    // Runs one statement without rows (used right after connecting).
    asio::awaitable<Result<void>> run(std::string_view sql) {
        auto r = co_await execute(sql);
        if (!r) co_return Err{r.error()};
        co_return Result<void>{};
    }

    PGconn* raw() const { return conn_.get(); }

private:
    // Sends one statement and hands each of its results to `on_result`;
    // the first error result is the outcome, once all are read.
    template <class OnResult>
    asio::awaitable<Result<void>> each_result(std::string_view sql, OnResult on_result) {
        if (auto sent = co_await send(sql, true); !sent) co_return Err{sent.error()};
        std::optional<std::string> error;
        for (;;) {
            auto next = co_await next_result();
            if (!next) co_return Err{next.error()};
            if (!*next) break;
            PGresult* res = next->get();
            switch (PQresultStatus(res)) {
                case PGRES_SINGLE_TUPLE:
                case PGRES_TUPLES_OK:
                case PGRES_COMMAND_OK:
                case PGRES_EMPTY_QUERY: on_result(res); break;
                default:
                    if (!error) error = trimmed(PQresultErrorMessage(res), "statement failed");
            }
        }
        if (error) co_return Err{*error};
        co_return Result<void>{};
    }

    Cell cell(PGresult* res, int col) const {
        if (PQgetisnull(res, 0, col)) return std::nullopt;
        const char* value = PQgetvalue(res, 0, col);
        if (PQftype(res, col) == 17) {
            std::size_t len = 0;
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &len);
            if (!bytes) return std::string(value, static_cast<std::size_t>(PQgetlength(res, 0, col)));
            std::string out(reinterpret_cast<char*>(bytes), len);
            PQfreemem(bytes);
            return out;
        }
        return std::string(value, static_cast<std::size_t>(PQgetlength(res, 0, col)));
    }

    std::string connection_error() {
        broken_ = broken_ || PQstatus(conn_.get()) != CONNECTION_OK;
        return trimmed(PQerrorMessage(conn_.get()), "connection failed");
    }

    asio::awaitable<Result<void>> wait(Readiness readiness) {
        const int fd = PQsocket(conn_.get());
        if (fd < 0) {
            broken_ = true;
            co_return Err{std::string("the connection has no socket")};
        }
        co_return co_await platform::wait_descriptor(fd, readiness);
    }

    // Sends a statement (extended protocol, or the simple one for a ping)
    // and flushes it out.
    asio::awaitable<Result<void>> send(std::string_view sql, bool extended) {
        const std::string text(sql);
        const int sent = extended ? PQsendQueryParams(conn_.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                                  : PQsendQuery(conn_.get(), text.c_str());
        if (!sent) co_return Err{connection_error()};
        if (extended) PQsetSingleRowMode(conn_.get());
        for (;;) {
            const int flushed = PQflush(conn_.get());
            if (flushed == 0) break;
            if (flushed < 0) co_return Err{connection_error()};
            if (auto w = co_await wait(Readiness::ReadOrWrite); !w) co_return Err{w.error()};
            if (!PQconsumeInput(conn_.get())) co_return Err{connection_error()};
        }
        co_return Result<void>{};
    }

    // The next result of the statement; null after the last.
    asio::awaitable<Result<ResultPtr>> next_result() {
        while (PQisBusy(conn_.get())) {
            if (auto w = co_await wait(Readiness::Read); !w) co_return Err{w.error()};
            if (!PQconsumeInput(conn_.get())) co_return Err{connection_error()};
        }
        co_return ResultPtr(PQgetResult(conn_.get()));
    }

    ConnPtr conn_;
    bool broken_ = false;
};

}  // namespace

namespace detail {

namespace asio = boost::asio;

asio::awaitable<Result<std::unique_ptr<Connection>>> connect_postgres(const std::string& url) {
    // Starting may resolve the host name, which blocks: it runs on the pool.
    auto start = [url] { return PQconnectStart(url.c_str()); };
    ConnPtr conn(co_await platform::run_blocking(std::move(start)));
    if (!conn) co_return Err{std::string("out of memory")};
    if (PQstatus(conn.get()) == CONNECTION_BAD) co_return Err{trimmed(PQerrorMessage(conn.get()), "connection failed")};
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    for (;;) {
        if (polling == PGRES_POLLING_OK) break;
        if (polling == PGRES_POLLING_FAILED) co_return Err{trimmed(PQerrorMessage(conn.get()), "connection failed")};
        const int fd = PQsocket(conn.get());
        if (fd < 0) co_return Err{trimmed(PQerrorMessage(conn.get()), "connection failed")};
        auto waited = co_await platform::wait_descriptor(fd, polling == PGRES_POLLING_READING ? Readiness::Read : Readiness::Write);
        if (!waited) co_return Err{waited.error()};
        polling = PQconnectPoll(conn.get());
    }
    if (PQsetnonblocking(conn.get(), 1) != 0) co_return Err{trimmed(PQerrorMessage(conn.get()), "connection failed")};
    auto pg = std::make_unique<PgConnection>(std::move(conn));
    if (auto utf8 = co_await pg->run("SET client_encoding = 'UTF8'"); !utf8) co_return Err{utf8.error()};
    co_return std::unique_ptr<Connection>(std::move(pg));
}

}  // namespace detail
}  // namespace corvane::tools::sql_client
