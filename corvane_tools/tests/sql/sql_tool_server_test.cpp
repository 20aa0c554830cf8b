// The SQL tool against real PostgreSQL and MariaDB servers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/sql/sql_tool.hpp"
#include "sql/sql_servers.hpp"
#include "support/test_support.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace tk = corvane::tools::testkit;

namespace {

enum class Server { Postgres, MariaDb };

// One server of each kind per test process, started when first asked for
// and stopped when the process ends.
corvane::testkit::SqlServer& server_of(Server which) {
    if (which == Server::Postgres) {
        static corvane::testkit::PostgresServer pg;
        return pg;
    }
    static corvane::testkit::MariaDbServer maria;
    return maria;
}

std::string outcome(const ToolResult& r) { return (r.success ? "" : "FAILED: ") + r.content; }

Json data_of(const ToolResult& r) {
    EXPECT_TRUE(r.success && r.data) << r.content;
    return r.data ? *r.data : Json();
}

class SqlServerTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        server = &server_of(GetParam());
        CORVANE_REQUIRE_SQL_SERVER(*server);
    }
    bool pg() const { return GetParam() == Server::Postgres; }
    std::string dialect() const { return pg() ? "postgres" : "mysql"; }

    // A URL of the server that no other test uses, so that it gets a pool of its own.
    std::string fresh_url() {
        static int n = 0;
        const std::string tag = std::to_string(++n);
        return pg() ? server->url() + "?application_name=t" + tag : server->url() + "?t=" + tag;
    }

    sql_tool::SqlTool tool(const std::string& extra, const std::string& url, const std::string& name = "db") const {
        auto parsed = sql_tool::parse_config("kind: sql_tool\nname: " + name + "\ndialect: " + dialect() + "\n" + extra +
                                             (url.empty() ? std::string() : "url: '" + url + "'\n"));
        EXPECT_TRUE(parsed && parsed->has_value()) << (parsed ? "" : parsed.error());
        return **parsed;
    }
    ToolResult call(const sql_tool::SqlTool& t, const Json& args) const {
        return corvane::testkit::run(sql_tool::execute(t, args));
    }
    std::string run(const sql_tool::SqlTool& t, const std::string& op, const std::string& sql) const {
        return outcome(call(t, {{"operation", op}, {"sql", sql}}));
    }

    corvane::testkit::SqlServer* server = nullptr;
};

}  // namespace

TEST_P(SqlServerTest, QueryExecuteAndSchema) {
    auto t = tool("", fresh_url());
    const std::string table = pg() ? "items_qes" : "items_qes";
    EXPECT_EQ(run(t, "execute",
                  "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                      " (id INTEGER NOT NULL, label VARCHAR(40) DEFAULT 'none', note TEXT)"),
              "OK.");
    EXPECT_EQ(run(t, "execute", "INSERT INTO " + table + " (id, label, note) VALUES (1, 'a;b', 'x'), (2, 'c', NULL), (3, 'd', 'y')"),
              "OK — 3 row(s) affected.");
    EXPECT_EQ(data_of(call(t, {{"operation", "execute"}, {"sql", "UPDATE " + table + " SET note = 'z' WHERE id = 99"}})).dump(),
              R"({"affected_rows":0})");
    auto q = call(t, {{"sql", "SELECT id, label FROM " + table + " ORDER BY id"}});
    EXPECT_EQ(q.content,
              "3 row(s) returned:\n{\n  \"columns\": [\n    \"id\",\n    \"label\"\n  ],\n  \"count\": 3,\n  \"has_more\": false,\n"
              "  \"rows\": [\n    {\n      \"id\": 1,\n      \"label\": \"a;b\"\n    },\n    {\n      \"id\": 2,\n"
              "      \"label\": \"c\"\n    },\n    {\n      \"id\": 3,\n      \"label\": \"d\"\n    }\n  ]\n}");
    EXPECT_EQ(q.visual->dump(),
              R"({"columns":[{"key":"id"},{"key":"label"}],"rows":[{"id":1,"label":"a;b"},{"id":2,"label":"c"},{"id":3,"label":"d"}],"type":"table"})");

    auto listing = run(t, "schema", "");
    const std::string int_type = pg() ? "integer" : "int";
    const std::string text_type = pg() ? "character varying" : "varchar";
    const std::string label_default = pg() ? "'none'::character varying" : "'none'";
    // MariaDB reports the default of a nullable column without one as the text NULL.
    const std::string note_default = pg() ? "" : " DEFAULT NULL";
    const std::string expected_table = "  " + table + " (BASE TABLE)\n    id " + int_type + " NOT NULL\n    label " + text_type +
                                       " DEFAULT " + label_default + "\n    note text" + note_default + "\n";
    EXPECT_NE(listing.find(expected_table), std::string::npos) << listing;
    EXPECT_EQ(outcome(call(t, {{"operation", "schema"}, {"table", table}})), "1 table(s):\n" + expected_table);
    EXPECT_EQ(outcome(call(t, {{"operation", "schema"}, {"table", "ITEMS_QES"}})),
              "No table named 'ITEMS_QES' in the database.");
    EXPECT_EQ(run(t, "Query", "SELECT 1"), "FAILED: sql_tool 'db' error: unknown operation 'Query' (query | execute | schema)");
    EXPECT_EQ(outcome(call(t, {{"operation", "query"}, {"sql", "  "}})), "FAILED: sql_tool 'db' error: argument 'sql' is required");
    EXPECT_EQ(run(t, "execute", " ;; "), "FAILED: sql_tool 'db' error: empty SQL");

    // Semicolons inside literals stay inside; of three statements the
    // first stays applied when the second fails, and the third never runs.
    const std::string quoted = pg() ? "INSERT INTO " + table + " VALUES (10, $$x;y$$, E'it\\'s;')"
                                    : "INSERT INTO " + table + " VALUES (10, 'x;y', 'it\\'s;')";
    EXPECT_EQ(run(t, "execute", quoted + "; UPDATE " + table + " SET label = 'p;q' WHERE id = 10"), "OK — 2 row(s) affected.");
    EXPECT_EQ(data_of(call(t, {{"sql", "SELECT label, note FROM " + table + " WHERE id = 10"}}))["rows"].dump(),
              R"([{"label":"p;q","note":"it's;"}])");
    EXPECT_EQ(run(t, "execute", "INSERT INTO " + table + " VALUES (20, 'first', NULL); INSERT INTO nowhere VALUES (1); INSERT INTO " +
                                    table + " VALUES (21, 'third', NULL)")
                  .rfind("FAILED: sql_tool 'db' error: ", 0),
              0u);
    EXPECT_EQ(data_of(call(t, {{"sql", "SELECT id FROM " + table + " WHERE id >= 20 ORDER BY id"}}))["rows"].dump(),
              R"([{"id":20}])");

    EXPECT_EQ(outcome(call(t, {{"operation", "schema"}, {"table", "none_such"}})), "No table named 'none_such' in the database.");
}

TEST_P(SqlServerTest, LimitsAndShapes) {
    auto t = tool("limit: 5\n", fresh_url());
    const std::string rows = pg() ? "SELECT g AS n FROM generate_series(1, 2000) AS g ORDER BY g"
                                  : "SELECT seq AS n FROM seq_1_to_2000 ORDER BY seq";
    auto count_of = [&](Json limit) {
        Json args{{"sql", rows}};
        if (!limit.is_null()) args["limit"] = limit;
        return data_of(call(t, args))["count"].get<std::uint64_t>();
    };
    EXPECT_EQ(count_of(0), 1u);
    EXPECT_EQ(count_of(5000), 1000u);
    EXPECT_EQ(count_of(-1), 5u);
    EXPECT_EQ(count_of(2.5), 5u);
    EXPECT_EQ(count_of("7"), 5u);
    EXPECT_EQ(data_of(call(tool("", fresh_url()), {{"sql", rows}}))["count"], 100);

    const std::string three = pg() ? "SELECT g AS n FROM generate_series(1, 3) AS g" : "SELECT seq AS n FROM seq_1_to_3";
    auto at_n = call(t, {{"sql", three}, {"limit", 3}});
    EXPECT_EQ(data_of(at_n)["has_more"], false);
    EXPECT_EQ(at_n.content.substr(0, at_n.content.find('\n')), "3 row(s) returned:");
    auto past_n = call(t, {{"sql", three}, {"limit", 2}});
    EXPECT_EQ(data_of(past_n)["has_more"], true);
    EXPECT_EQ(data_of(past_n)["count"], 2);
    EXPECT_EQ(past_n.content.substr(0, past_n.content.find('\n')), "2 row(s) returned (truncated — more rows available):");

    auto none = call(t, {{"sql", pg() ? "SELECT 1 AS a WHERE false" : "SELECT 1 AS a FROM DUAL WHERE false"}});
    EXPECT_EQ(none.content, "0 row(s) returned:\n{\n  \"columns\": [],\n  \"count\": 0,\n  \"has_more\": false,\n  \"rows\": []\n}");
    EXPECT_FALSE(none.visual);
    auto twins = call(t, {{"sql", "SELECT 1 AS id, 2 AS id"}});
    EXPECT_EQ(data_of(twins).dump(), R"({"columns":["id","id"],"count":1,"has_more":false,"rows":[{"id":1,"id_1":2}]})");
}

TEST_P(SqlServerTest, TypeTable) {
    auto t = tool("", fresh_url());
    const std::string make =
        pg() ? "DROP TABLE IF EXISTS typed; CREATE TABLE typed (b BOOLEAN, s SMALLINT, i INTEGER, g BIGINT, r REAL, d DOUBLE "
               "PRECISION, n NUMERIC(10,2), j JSON, jb JSONB, bin BYTEA, t TEXT, doc TEXT, nul INTEGER, ts DATE)"
             : "DROP TABLE IF EXISTS typed; CREATE TABLE typed (b BOOLEAN, s SMALLINT, i INTEGER, g BIGINT, r FLOAT, d DOUBLE, "
               "n DECIMAL(10,2), j JSON, jb JSON, bin BLOB, t TEXT, doc TEXT, nul INTEGER, ts DATE)";
    ASSERT_EQ(run(t, "execute", make), "OK.");
    const std::string bytes = pg() ? "'\\x00ff41'::bytea" : "X'00FF41'";
    ASSERT_EQ(run(t, "execute",
                  "INSERT INTO typed VALUES (TRUE, -3, 7, 9007199254740993, 1.5, 2.25, 12.50, '{\"b\": [1, 2]}', '{\"a\": 1}', " +
                      bytes + ", 'plain', '{\"not\": \"parsed\"}', NULL, '2024-05-01')"),
              "OK — 1 row(s) affected.");
    EXPECT_EQ(data_of(call(t, {{"sql", "SELECT * FROM typed"}}))["rows"][0].dump(),
              R"({"b":true,"bin":[0,255,65],"d":2.25,"doc":"{\"not\": \"parsed\"}","g":9007199254740993,"i":7,"j":{"b":[1,2]},"jb":{"a":1},"n":12.5,"nul":null,"r":1.5,"s":-3,"t":"plain","ts":"2024-05-01"})");
}

TEST_P(SqlServerTest, InitStatements) {
    // Only the first tool that reaches a URL runs its init, once.
    const std::string url = fresh_url();
    const std::string table = pg() ? "init_log" : "init_log";
    server->admin("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (who VARCHAR(10)); GRANT ALL ON " + table +
                  " TO " + corvane::testkit::SqlServer::kUser);
    auto first = tool("init: [\"INSERT INTO " + table + " VALUES ('first')\"]\n", url, "first");
    auto second = tool("init: \"INSERT INTO " + table + " VALUES ('second')\"\n", url, "second");
    EXPECT_TRUE(call(first, {{"sql", "SELECT 1 AS x"}}).success);
    EXPECT_TRUE(call(second, {{"sql", "SELECT 1 AS x"}}).success);
    EXPECT_TRUE(call(first, {{"sql", "SELECT 1 AS x"}}).success);
    EXPECT_EQ(data_of(call(first, {{"sql", "SELECT who FROM " + table}}))["rows"].dump(), R"([{"who":"first"}])");

    // A failed init leaves no pool: the next call connects and runs it again.
    const std::string retry_url = fresh_url();
    auto needs_table = tool("init: \"INSERT INTO late_table VALUES (1)\"\n", retry_url, "late");
    server->admin("DROP TABLE IF EXISTS late_table");
    const std::string failed = outcome(call(needs_table, {{"sql", "SELECT 1 AS x"}}));
    EXPECT_EQ(failed.rfind("FAILED: sql_tool 'late' error: init failed: ", 0), 0u) << failed;
    server->admin(std::string("CREATE TABLE late_table (v INTEGER); GRANT ALL ON late_table TO ") +
                  corvane::testkit::SqlServer::kUser);
    EXPECT_TRUE(call(needs_table, {{"sql", "SELECT 1 AS x"}}).success);
    EXPECT_EQ(data_of(call(needs_table, {{"sql", "SELECT count(*) AS n FROM late_table"}}))["rows"][0]["n"], 1);
}

TEST_P(SqlServerTest, UrlsAndConnectErrors) {
    const std::string var = pg() ? "CORVANE_TEST_PG_URL" : "CORVANE_TEST_MY_URL";
    ASSERT_TRUE(platform::set_env(var, fresh_url()));
    // url_env wins over url, even a url that does not work.
    auto from_env = tool("url_env: " + var + "\n", "mysql://nobody:x@127.0.0.1:1/none");
    EXPECT_TRUE(call(from_env, {{"sql", "SELECT 1 AS x"}}).success);
    auto unset = tool("url_env: CORVANE_TEST_UNSET_URL_VAR\n", server->url());
    EXPECT_EQ(outcome(call(unset, {{"sql", "SELECT 1"}})),
              "FAILED: sql_tool 'db' error: sql_tool: env 'CORVANE_TEST_UNSET_URL_VAR' is not set");
    // An unknown operation on an unreachable server reports the connection error.
    const std::string scheme = pg() ? "postgres" : "mysql";
    const std::string dead = scheme + "://tool_user:Pa55-w0rd-7d1e@127.0.0.1:" + std::to_string(corvane::testkit::unused_port()) + "/x";
    const std::string refused = outcome(call(tool("", dead), {{"operation", "nope"}}));
    EXPECT_EQ(refused.rfind("FAILED: sql_tool 'db' error: connect failed: ", 0), 0u) << refused;
    EXPECT_EQ(refused.find("unknown operation"), std::string::npos);
    EXPECT_EQ(refused.find(corvane::testkit::SqlServer::kPassword), std::string::npos) << refused;
    // A wrong password.
    std::string wrong = server->url();
    wrong.replace(wrong.find(corvane::testkit::SqlServer::kPassword), std::string(corvane::testkit::SqlServer::kPassword).size(),
                  "Wr0ng-Secret-Pass");
    const std::string denied = outcome(call(tool("", wrong), {{"sql", "SELECT 1"}}));
    EXPECT_EQ(denied.rfind("FAILED: sql_tool 'db' error: connect failed: ", 0), 0u) << denied;
    EXPECT_EQ(denied.find("Wr0ng-Secret-Pass"), std::string::npos) << denied;
}

TEST_P(SqlServerTest, ReadOnly) {
    const std::string url = fresh_url();
    auto writer = tool("", url, "w");
    ASSERT_EQ(run(writer, "execute", "DROP TABLE IF EXISTS guarded; CREATE TABLE guarded (v INTEGER); INSERT INTO guarded VALUES (1)"),
              "OK — 1 row(s) affected.");
    auto reader = tool("readonly: true\n", url, "ro");
    EXPECT_EQ(outcome(call(reader, {{"operation", "execute"}})), "FAILED: sql_tool 'ro' is read-only (readonly: true)");
    const std::string refused = run(reader, "query", "INSERT INTO guarded VALUES (2)");
    EXPECT_EQ(refused.rfind("FAILED: sql_tool 'ro' error: ", 0), 0u) << refused;
    EXPECT_NE(refused.find(pg() ? "read-only transaction" : "READ ONLY"), std::string::npos) << refused;
    EXPECT_EQ(data_of(call(reader, {{"sql", "SELECT count(*) AS n FROM guarded"}}))["rows"][0]["n"], 1);
    EXPECT_TRUE(call(reader, {{"operation", "schema"}}).success);
    // The connection that held the transaction is fine for the next caller.
    EXPECT_EQ(run(writer, "execute", "INSERT INTO guarded VALUES (3)"), "OK — 1 row(s) affected.");
}

TEST_P(SqlServerTest, TheSixthCallerWaitsAndGivesUp) {
    const auto saved = sql_client::pool_settings();
    auto settings = saved;
    settings.acquire_timeout = std::chrono::milliseconds(1500);
    sql_client::set_pool_settings(settings);
    const std::string url = fresh_url();
    auto t = tool("", url);
    const std::string sleep = pg() ? "SELECT pg_sleep(4) AS s" : "SELECT SLEEP(4) AS s";
    boost::asio::io_context io;
    std::vector<ToolResult> sleepers(5);
    std::optional<ToolResult> sixth;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        const std::vector<std::string> no_init;
        auto pool = co_await sql_tool::pool_for(url, no_init);
        EXPECT_TRUE(pool);
        for (std::size_t i = 0; i < sleepers.size(); ++i) {
            boost::asio::co_spawn(io, [&, i]() -> boost::asio::awaitable<void> {
                const Json args{{"sql", sleep}};
                sleepers[i] = co_await sql_tool::execute(t, args);
            }, boost::asio::detached);
        }
        // Once the five hold every connection, a sixth caller waits in line.
        boost::asio::steady_timer timer(io);
        while ((*pool)->available() != 0) {
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        const Json args{{"sql", "SELECT 1 AS x"}};
        sixth = co_await sql_tool::execute(t, args);
    }, boost::asio::detached);
    io.run();
    sql_client::set_pool_settings(saved);
    ASSERT_TRUE(sixth);
    EXPECT_EQ(outcome(*sixth), "FAILED: sql_tool 'db' error: pool timed out while waiting for an open connection");
    for (const auto& r : sleepers) EXPECT_TRUE(r.success) << r.content;
}

TEST_P(SqlServerTest, NoPasswordInContentOrLog) {
    tk::ToolKernel k;
    const std::string url = fresh_url();
    ASSERT_TRUE(k.load("sql.yaml", "kind: sql_tool\nname: db\ndialect: " + dialect() + "\nurl: '" + url + "'\n"));
    std::string wrong = url;
    wrong.replace(wrong.find(corvane::testkit::SqlServer::kPassword), std::string(corvane::testkit::SqlServer::kPassword).size(),
                  "An0ther-Secret");
    ASSERT_TRUE(k.load("bad.yaml", "kind: sql_tool\nname: bad\ndialect: " + dialect() + "\nurl: '" + wrong + "'\n"));
    corvane::log::ScopedCapture capture;
    const Pid pid = k.session("s-sql", "ann");
    std::vector<ToolResult> results{
        k.call(pid, "db", {{"sql", "SELECT 1 AS x"}}),
        k.call(pid, "db", {{"sql", "SELECT * FROM missing_table_xyz"}}),
        k.call(pid, "db", {{"operation", "execute"}, {"sql", "NOT SQL AT ALL"}}),
        k.call(pid, "bad", {{"sql", "SELECT 1"}}),
    };
    EXPECT_TRUE(results[0].success);
    for (const auto& r : results) {
        for (const std::string& secret : {std::string(corvane::testkit::SqlServer::kPassword), std::string("An0ther-Secret")}) {
            EXPECT_EQ(r.content.find(secret), std::string::npos) << r.content;
            if (r.data) {
                EXPECT_EQ(r.data->dump().find(secret), std::string::npos);
            }
        }
    }
    for (const auto& record : capture->records()) {
        std::string line = record.message;
        for (const auto& f : record.fields) line += " " + f.name + "=" + f.value;
        for (const std::string& secret : {std::string(corvane::testkit::SqlServer::kPassword), std::string("An0ther-Secret")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlServerTest, ::testing::Values(Server::Postgres, Server::MariaDb),
                         [](const auto& info) { return info.param == Server::Postgres ? "Postgres" : "MariaDb"; });
