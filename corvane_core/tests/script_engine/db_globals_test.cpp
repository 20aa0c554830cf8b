/*
 * Checks the database functions that scripts can call, from the placeholders in a database path to
 * the JSON that comes back. The context supplies the values for the placeholders, and js_eval runs
 * one expression and returns its value or its error. The query test works on one database file
 * from start to end, so its later expectations depend on the rows inserted before them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_eval;
using testkit::js_quoted;
using testkit::js_throws;

// Values are made fit for a single path part. A slash becomes "_", so "alice/../x" turns into
// "alice_.._x" with its inner dots kept, while a value that is just ".." turns into "__" and
// cannot climb a folder.
TEST(DbPlaceholders, SafeFormsAndMissingValues) {
    ScriptCallContext ctx;
    ctx.template_ = "tpl";
    ctx.user_id = "alice/../x";
    ctx.session_id = "..";
    struct Case {
        std::string text;
        std::string expanded;
    };
    // {agent} and {template} both take the template name, and a placeholder that occurs twice is
    // replaced both times.
    for (const Case& c : std::vector<Case>{
             {"db/{agent}-{template}.duckdb", "db/tpl-tpl.duckdb"},
             {"db/{user}.duckdb", "db/alice_.._x.duckdb"},
             {"db/{session}/{session}.duckdb", "db/__/__.duckdb"},
             {"plain.duckdb", "plain.duckdb"},
         })
        EXPECT_EQ(*ctx.expand_placeholders(c.text), c.expanded) << c.text;
    ctx.session_id = ".";
    // Replacement goes by character and not by byte: the two-byte first letter gives one "_" and
    // the colon a second, while "@", ".", "_" and "-" stay.
    ctx.user_id = "\xC3\xBC:x y@z.t_-";
    EXPECT_EQ(*ctx.expand_placeholders("{session}|{user}"), "_|__x_y@z.t_-");
    ScriptCallContext empty;
    EXPECT_EQ(empty.expand_placeholders("{user}.db").error(),
              "db path placeholder {user} requires caller context that is not available");
    EXPECT_EQ(empty.expand_placeholders("{agent}.db").error(),
              "db path placeholder {agent} requires caller context that is not available");
    // A path without placeholders needs no context, so the empty one is no error here.
    EXPECT_EQ(*empty.expand_placeholders("x.db"), "x.db");
}

TEST(DbGlobals, QueriesLimitsAndColumns) {
    testkit::TempDir dir;
    ScriptCallContext ctx;
    ctx.template_ = "tpl";
    const std::string db = js_quoted(dir.file("data/{agent}.duckdb"));
    auto created = js_eval("db_execute(" + db + ", 'CREATE TABLE t (id INTEGER NOT NULL DEFAULT 7, name VARCHAR)')", ctx);
    ASSERT_TRUE(created.ok()) << created.error();
    // The data folder did not exist before, so opening the database must also create its parent
    // folders.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "tpl.duckdb"));
    EXPECT_EQ(*js_eval("db_execute(" + db + ", \"INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')\")", ctx), Json(3));
    // Two statements in one call both run but report 0, not the sum of their rows; the six-row
    // query below proves that rows 4 and 5 arrived.
    EXPECT_EQ(*js_eval("db_execute(" + db + ", \"INSERT INTO t VALUES (4, 'd'); INSERT INTO t VALUES (5, 'e')\")", ctx),
              Json(0));
    // The semicolon inside the quotes does not split the statement, so the count of a single
    // insert is reported.
    EXPECT_EQ(*js_eval("db_execute(" + db + ", \"INSERT INTO t VALUES (6, 'x;y')\")", ctx), Json(1));
    EXPECT_EQ(js_throws("db_execute(" + db + ", ' ; ;')", ctx), "empty SQL");

    struct Case {
        std::string call;
        std::string json;
    };
    // The table now holds ids 1 to 6. A limit of 2 leaves rows over and sets has_more, while a
    // limit of 6 fits exactly and does not. Limits below 1 are raised to 1, and 2.5 is not rounded
    // but leaves all six rows. Of two columns with the same name the second gets the row key id_1,
    // though the column list keeps both names.
    for (const Case& c : std::vector<Case>{
             {"db_query(DB, 'SELECT id FROM t ORDER BY id', 2)",
              R"({"columns":["id"],"count":2,"has_more":true,"rows":[{"id":1},{"id":2}]})"},
             {"db_query(DB, 'SELECT id FROM t ORDER BY id', 6)",
              R"({"columns":["id"],"count":6,"has_more":false,"rows":[{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6}]})"},
             {"db_query(DB, 'SELECT id FROM t ORDER BY id', 0).count", "1"},
             {"db_query(DB, 'SELECT id FROM t ORDER BY id', -3).count", "1"},
             {"db_query(DB, 'SELECT id FROM t ORDER BY id', 2.5).count", "6"},
             {"db_query(DB, 'SELECT 1 AS id, 2 AS id, NULL AS z')",
              R"({"columns":["id","id","z"],"count":1,"has_more":false,"rows":[{"id":1,"id_1":2,"z":null}]})"},
         }) {
        std::string call = c.call;
        // The first "DB" is the placeholder, as the function name is in lower case; the path put
        // in is already quoted for JavaScript.
        call.replace(call.find("DB"), 2, db);
        auto r = js_eval(call, ctx);
        ASSERT_TRUE(r.ok()) << c.call << ": " << r.error();
        EXPECT_EQ(r->dump(), Json::parse(c.json).dump()) << c.call;
    }
    // Without a limit argument the result stops at 100 of the 150 rows.
    EXPECT_EQ(*js_eval("db_query(':memory:', 'SELECT range AS r FROM range(150)').count"), Json(100));
    EXPECT_EQ(*js_eval("db_schema(" + db + ", 't')", ctx),
              Json("1 table(s):\n  t (BASE TABLE)\n    id INTEGER NOT NULL DEFAULT 7\n    name VARCHAR\n"));
    EXPECT_EQ(*js_eval("db_schema(" + db + ", 'nope')", ctx), Json("No table named 'nope' in the database."));
    EXPECT_EQ(*js_eval("db_schema(" + js_quoted(dir.file("empty.duckdb")) + ")"), Json("No tables in the database yet."));
    // A number as the table name is tolerated here, whereas db_execute refuses a number as its SQL
    // with a conversion error.
    EXPECT_EQ(*js_eval("db_schema(" + js_quoted(dir.file("empty.duckdb")) + ", 5)"), Json("No tables in the database yet."));
}

TEST(DbGlobals, Errors) {
    EXPECT_EQ(js_throws("db_query('{user}.duckdb', 'SELECT 1')"),
              "db path placeholder {user} requires caller context that is not available");
    // Just the start is compared, because the rest of the message is the database engine's own
    // wording.
    EXPECT_TRUE(js_throws("db_query(':memory:', 'SELEC nonsense')").starts_with("Parser Error"))
        << js_throws("db_query(':memory:', 'SELEC nonsense')");
    EXPECT_EQ(js_throws("db_query(':memory:')"), "Error calling function with 1 argument(s) while 2 where expected");
    EXPECT_EQ(js_throws("db_execute(':memory:', 5)"), "Error converting from js 'int' into type 'string'");
}
