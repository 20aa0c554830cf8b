// The SQL tool's own cost: a query of 1,000 rows through the tool (pool,
// check of the pooled connection, row conversion, result text) beside the
// same statement sent with libpq directly, against a PostgreSQL server on
// 127.0.0.1.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "corvane_tools/sql/sql_tool.hpp"
#include "sql/sql_servers.hpp"

namespace {

using namespace corvane;
using namespace corvane::tools;

constexpr const char* kStatement =
    "SELECT g AS id, 'name ' || g AS name, g * 1.5 AS price, g % 2 = 0 AS even FROM generate_series(1, 1000) AS g";

corvane::testkit::PostgresServer& server() {
    static corvane::testkit::PostgresServer pg;
    return pg;
}

void BM_SqlToolQuery1000(benchmark::State& state) {
    auto& pg = server();
    if (!pg.error().empty()) {
        state.SkipWithError(pg.error().c_str());
        return;
    }
    auto tool = sql_tool::parse_config("kind: sql_tool\nname: db\ndialect: postgres\nmax_rows: 1000\nurl: '" + pg.url() + "'\n");
    boost::asio::io_context io;
    const Json args{{"sql", kStatement}, {"limit", 1000}};
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(io, sql_tool::execute(**tool, args), boost::asio::use_future);
        io.restart();
        io.run();
        auto result = done.get();
        if (!result.success) state.SkipWithError(result.content.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SqlToolQuery1000)->Unit(benchmark::kMicrosecond);

// Baseline: one libpq connection, the statement sent and every value read.
void BM_LibpqQuery1000(benchmark::State& state) {
    auto& pg = server();
    if (!pg.error().empty()) {
        state.SkipWithError(pg.error().c_str());
        return;
    }
    PGconn* conn = PQconnectdb(pg.url().c_str());
    for (auto _ : state) {
        PGresult* res = PQexecParams(conn, kStatement, 0, nullptr, nullptr, nullptr, nullptr, 0);
        std::size_t bytes = 0;
        for (int r = 0; r < PQntuples(res); ++r)
            for (int c = 0; c < PQnfields(res); ++c) bytes += static_cast<std::size_t>(PQgetlength(res, r, c));
        benchmark::DoNotOptimize(bytes);
        PQclear(res);
    }
    PQfinish(conn);
}
BENCHMARK(BM_LibpqQuery1000)->Unit(benchmark::kMicrosecond);

}  // namespace
