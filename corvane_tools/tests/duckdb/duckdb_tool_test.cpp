// The DuckDB tool on real database files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "corvane/duckdb/box_pool.hpp"
#include "corvane_tools/duckdb/duckdb_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace tk = corvane::tools::testkit;

namespace {

namespace fs = std::filesystem;

// Parsing has three outcomes: an error, success without a tool for a file of another kind, and a
// tool. Only the last is acceptable here, and the caller gets a copy of it.
duckdb_tool::DuckDbTool tool_of(const std::string& yaml) {
    auto parsed = duckdb_tool::parse_config("kind: duckdb_tool\n" + yaml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    EXPECT_TRUE(parsed && parsed->has_value());
    return **parsed;
}

// Passing nullopt makes one part of the context unavailable. The agent goes into template_name,
// which fills both {agent} and {template} in a path.
ToolContext caller(std::optional<std::string> user = "u1", std::optional<std::string> session = "s1",
                   std::optional<std::string> agent = "helper") {
    ToolContext ctx;
    ctx.user_id = std::move(user);
    ctx.session_id = std::move(session);
    ctx.template_name = std::move(agent);
    return ctx;
}

// Joins the success flag and the text so that one comparison checks both. A success has no prefix,
// so an expected text without "FAILED: " also asserts that the call succeeded.
std::string outcome(const ToolResult& r) { return (r.success ? "" : "FAILED: ") + r.content; }

// The `data` of a successful call (null after a failure, which is reported).
Json data_of(const ToolResult& r) {
    EXPECT_TRUE(r.success && r.data) << r.content;
    return r.data ? *r.data : Json();
}

// The path lies in a subdirectory that does not exist yet, so the first open has to create it.
// Members are initialised in the order they are declared, so dir must stay above path.
struct Db {
    corvane::testkit::TempDir dir;
    std::string path = dir.file("db/data.duckdb");

    // Tools made with different names share this one file, which lets a test set up tables with
    // one tool and look at them with another. The extra text follows as top-level YAML lines.
    duckdb_tool::DuckDbTool tool(const std::string& extra = "", const std::string& name = "db") const {
        return tool_of("name: " + name + "\npath: '" + path + "'\n" + extra);
    }
    ToolResult run(const duckdb_tool::DuckDbTool& t, const Json& args) const {
        return duckdb_tool::run(t, caller(), args);
    }
    std::string sql(const duckdb_tool::DuckDbTool& t, const std::string& op, const std::string& text) const {
        return outcome(run(t, {{"operation", op}, {"sql", text}}));
    }
};

}  // namespace

TEST(DuckDbTool, PathPlaceholders) {
    // Letters, digits and the characters @ . - _ stay; every other character becomes one
    // underscore. The count goes by character, not byte, so four Cyrillic letters give four
    // underscores. A value that is just "." or ".." is replaced because it would name a directory,
    // while dots inside a longer value are kept.
    EXPECT_EQ(duckdb_tool::sanitize("a b/c"), "a_b_c");
    EXPECT_EQ(duckdb_tool::sanitize("Иван"), "____");
    EXPECT_EQ(duckdb_tool::sanitize(".."), "__");
    EXPECT_EQ(duckdb_tool::sanitize("."), "_");
    EXPECT_EQ(duckdb_tool::sanitize("a..b"), "a..b");
    EXPECT_EQ(duckdb_tool::sanitize("x@y.z-1_2:\\"), "x@y.z-1_2__");
    EXPECT_EQ(duckdb_tool::sanitize(""), "");
    auto config = tool_of("name: db\npath: 'data/{user}/{agent}-{template}/{session}.{other}.db'\n").config;
    // Each value is cleaned before it is inserted, so the slashes of the configured path survive
    // while the one in "a b/c" does not. An unknown placeholder such as {other} stays as written.
    EXPECT_EQ(duckdb_tool::resolve_path(config, caller("a b/c", "s:1", "helper")).value(),
              "data/a_b_c/helper-helper/s_1.{other}.db");
    // The user ".." becomes "__", so the path cannot climb out of data/.
    EXPECT_EQ(duckdb_tool::resolve_path(config, caller("..", "s", "h")).value(), "data/__/h-h/s.{other}.db");
    EXPECT_EQ(duckdb_tool::resolve_path(config, caller(std::nullopt)).error(),
              "duckdb_tool 'db': placeholder {user} requires caller context that is not available");
    // Only placeholders that occur in the path need a value, so a missing user does no harm here.
    auto no_user = tool_of("name: db\npath: 'data/{session}.db'\n").config;
    EXPECT_EQ(duckdb_tool::resolve_path(no_user, caller(std::nullopt)).value(), "data/s1.db");

    // Through a call: the placeholder error is wrapped, naming the tool twice.
    auto r = duckdb_tool::run(tool_of("name: db\npath: 'data/{user}.db'\n"), caller(std::nullopt), {{"sql", "SELECT 1"}});
    EXPECT_EQ(outcome(r), "FAILED: duckdb_tool 'db' error: duckdb_tool 'db': placeholder {user} requires caller "
                          "context that is not available");
}

TEST(DuckDbTool, ConfigChecksAndContextFreeCalls) {
    // A missing kind and one in different letter case are both declined without an error; the kind
    // has to match exactly.
    for (const char* text : {"name: db\npath: x.db\n", "kind: DuckDb_Tool\nname: db\npath: x.db\n"}) {
        auto parsed = duckdb_tool::parse_config(text);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->has_value()) << text;
    }
    EXPECT_EQ(duckdb_tool::parse_config("kind: duckdb_tool\nname: '  '\npath: x.db\n").error(),
              "duckdb_tool requires a non-empty 'name'");
    EXPECT_EQ(duckdb_tool::parse_config("kind: duckdb_tool\nname: db\npath: ' '\n").error(),
              "duckdb_tool 'db' requires a 'path'");
    // Other tests here give init as a string or a list; a mapping is neither. The position counts
    // from the top of the text: init is the fourth line and its value starts at column 7.
    EXPECT_EQ(duckdb_tool::parse_config("kind: duckdb_tool\nname: db\npath: x.db\ninit: {a: 1}\n").error(),
              "init: data did not match any variant of untagged enum InitSpec at line 4 column 7");
    // The path has no placeholder, yet a call without any context is still refused.
    duckdb_tool::DuckDbToolHandler handler(tool_of("name: db\npath: x.db\n"));
    auto r = corvane::testkit::run(handler.execute(Json::object()));
    EXPECT_EQ(outcome(r), "FAILED: duckdb_tool 'db' requires caller context (no session/user/agent available)");
    // With the operation fixed to schema, neither sql nor operation is offered as a parameter,
    // only the optional table.
    EXPECT_EQ(duckdb_tool::definition(tool_of("name: db\npath: 'x/{user}.db'\noperation: schema\n")).parameters->dump(),
              R"j({"properties":{"table":{"description":"Optional: inspect only this table","type":"string"}},"type":"object"})j");
}

TEST(DuckDbTool, BuildingOpensTheDatabaseAndDescribesIt) {
    Db db;
    ASSERT_FALSE(fs::exists(db.path));
    // The init statements run in the order listed; the insert needs the table made by the one
    // before it.
    auto first = db.tool("description: Orders\ninit:\n  - CREATE TABLE orders (id INTEGER NOT NULL, note VARCHAR DEFAULT 'x')\n"
                         "  - INSERT INTO orders VALUES (1, 'first')\n");
    const ToolDefinition def = duckdb_tool::definition(first);
    EXPECT_TRUE(fs::exists(db.path));  // directory and file made, init run, before any call
    // The tool's own text comes first, then a blank line, then the schema. Constraints and
    // defaults show up only on the columns that have them.
    EXPECT_EQ(def.description,
              "Orders\n\nDatabase schema:\n1 table(s):\n  orders (BASE TABLE)\n    id INTEGER NOT NULL\n"
              "    note VARCHAR DEFAULT 'x'\n");
    // A second tool on the same file shares it: its init never runs.
    auto second = db.tool("init: INSERT INTO orders VALUES (2, 'second')\n", "db2");
    // This tool has no description, so the text starts with the schema. Finding the prefix at
    // position 0 is a starts-with test.
    EXPECT_EQ(duckdb_tool::definition(second).description.rfind("Database schema:\n1 table(s):", 0), 0u);
    // The second tool's init would have added a row, making the count 2.
    EXPECT_EQ(data_of(db.run(second, {{"sql", "SELECT count(*) AS n FROM orders"}}))["rows"][0]["n"], 1);

    Db empty;
    // A database without tables adds no schema section, not even an empty one.
    EXPECT_EQ(duckdb_tool::definition(empty.tool("description: Nothing yet\n")).description, "Nothing yet");
    // A path that depends on the caller cannot be resolved while the tool is being defined. The
    // description stays as given, and no file with the literal placeholder in its name appears.
    EXPECT_EQ(duckdb_tool::definition(tool_of("name: db\ndescription: d\npath: '" + empty.dir.file("{user}.db") + "'\n")).description, "d");
    EXPECT_FALSE(fs::exists(empty.dir.file("{user}.db")));
}

TEST(DuckDbTool, QueryLimitsAndShapes) {
    Db db;
    // There are 2000 rows, more than any cap tested below, so each count shows the limit in force
    // and not the size of the table.
    auto t = db.tool("limit: 5\ninit: CREATE TABLE n AS SELECT range AS i FROM range(2000)\n");
    // A null limit leaves the argument out altogether, so count_of(nullptr) tests a call without
    // one.
    auto count_of = [&](Json limit) {
        Json args{{"sql", "SELECT i FROM n ORDER BY i"}};
        if (!limit.is_null()) args["limit"] = limit;
        return data_of(db.run(t, args))["count"].get<std::uint64_t>();
    };
    // A limit of 0 is raised to 1 and 5000 is cut to the default maximum of 1000. Values that are
    // not whole numbers of zero or more, such as -1, 2.5 or "7", count as absent and give the
    // tool's own limit of 5.
    EXPECT_EQ(count_of(0), 1u);
    EXPECT_EQ(count_of(5000), 1000u);
    EXPECT_EQ(count_of(-1), 5u);
    EXPECT_EQ(count_of(2.5), 5u);
    EXPECT_EQ(count_of("7"), 5u);
    EXPECT_EQ(count_of(nullptr), 5u);
    // With neither limit nor max_rows configured, the limit is 100. The table exists because this
    // tool shares the file that t has set up.
    auto defaults = db.tool("", "plain");
    EXPECT_EQ(data_of(db.run(defaults, {{"sql", "SELECT i FROM n"}}))["count"], 100);
    // A max_rows of 0 acts as 1, and the default limit of 100 is then cut down to it.
    auto zero_max = db.tool("max_rows: 0\n", "zero");
    EXPECT_EQ(data_of(db.run(zero_max, {{"sql", "SELECT i FROM n"}}))["count"], 1);

    // Exactly as many rows as the limit must not be reported as truncated. Reaching the limit is
    // therefore not enough; it takes a further row, as in the next query, where 4 rows meet a
    // limit of 3.
    auto exact = db.run(t, {{"sql", "SELECT i FROM n WHERE i < 3 ORDER BY i"}, {"limit", 3}});
    EXPECT_EQ(exact.content,
              "3 row(s) returned:\n{\n  \"columns\": [\n    \"i\"\n  ],\n  \"count\": 3,\n  \"has_more\": false,\n"
              "  \"rows\": [\n    {\n      \"i\": 0\n    },\n    {\n      \"i\": 1\n    },\n    {\n      \"i\": 2\n    }\n  ]\n}");
    auto more = db.run(t, {{"sql", "SELECT i FROM n WHERE i < 4 ORDER BY i"}, {"limit", 3}});
    EXPECT_EQ(more.content.substr(0, more.content.find('\n')), "3 row(s) returned (truncated — more rows available):");
    EXPECT_EQ((*more.data)["has_more"], true);

    // The column names are known even without rows, but an empty result gets no table visual.
    auto none = db.run(t, {{"sql", "SELECT i, i AS j FROM n WHERE false"}});
    EXPECT_EQ(none.data->dump(), R"({"columns":["i","j"],"count":0,"has_more":false,"rows":[]})");
    EXPECT_FALSE(none.visual);
    // Rows are objects keyed by column name, so the second "id" is stored as "id_1" to keep its
    // value. The column list still shows the names as the query gave them.
    auto twins = db.run(t, {{"sql", "SELECT 1 AS id, 2 AS id, 'z' AS a"}});
    EXPECT_EQ(twins.data->dump(), R"({"columns":["id","id","a"],"count":1,"has_more":false,"rows":[{"a":"z","id":1,"id_1":2}]})");
    EXPECT_EQ(twins.visual->dump(),
              R"({"columns":[{"key":"id"},{"key":"id"},{"key":"a"}],"rows":[{"a":"z","id":1,"id_1":2}],"type":"table"})");
    // Several statements: the rows are the last one's.
    auto several = db.run(t, {{"sql", "SELECT 41 AS a; SELECT 41 + 1 AS b"}});
    ASSERT_TRUE(several.data) << several.content;
    EXPECT_EQ((*several.data)["rows"].dump(), R"([{"b":42}])");
    // A query runs queries only: a statement that makes something is refused, and nothing of it runs.
    EXPECT_EQ(outcome(db.run(t, {{"sql", "CREATE TEMP TABLE tmp AS SELECT 41 AS a; SELECT a + 1 AS b FROM tmp"}})),
              "FAILED: duckdb_tool 'db' error: the statement CREATE is not allowed here (a query runs SELECT statements only)");
    EXPECT_EQ(outcome(db.run(t, {{"sql", "   "}})), "FAILED: duckdb_tool 'db' error: argument 'sql' is required");
    // Only the start is compared, since the rest of the message is DuckDB's own wording.
    EXPECT_EQ(outcome(db.run(t, {{"sql", "SELEC 1"}})).rfind("FAILED: duckdb_tool 'db' error: Parser Error", 0), 0u);
}

TEST(DuckDbTool, ExecuteCountsAndOperations) {
    Db db;
    auto t = db.tool("init: CREATE TABLE t (a VARCHAR)\n");
    EXPECT_EQ(db.sql(t, "execute", "INSERT INTO t VALUES ('x'), ('y'), ('z')"), "OK — 3 row(s) affected.");
    // Matching no row is still a success, with a count of 0.
    EXPECT_EQ(data_of(db.run(t, {{"operation", "execute"}, {"sql", "DELETE FROM t WHERE a = 'none'"}})).dump(),
              R"({"affected_rows":0})");
    // Two statements in one call give a plain OK without a count, even though each inserted a row.
    EXPECT_EQ(db.sql(t, "execute", "INSERT INTO t VALUES ('1'); INSERT INTO t VALUES ('2')"), "OK.");
    // The semicolons sit inside string literals, one of them after an escaped quote, so this is
    // one statement with two rows and has to be counted as such.
    EXPECT_EQ(db.sql(t, "execute", "INSERT INTO t VALUES ('a;b'), ('c'';d')"), "OK — 2 row(s) affected.");
    // Separators and white space alone contain no statement at all.
    EXPECT_EQ(db.sql(t, "execute", " ; ;\n;"), "FAILED: duckdb_tool 'db' error: empty SQL");
    // Both values that contain a semicolon were stored whole.
    EXPECT_EQ(data_of(db.run(t, {{"sql", "SELECT count(*) AS n FROM t WHERE a LIKE '%;%'"}}))["rows"][0]["n"], 2);

    // Operation names are case-sensitive, so "Query" is unknown, while an operation that is not a
    // string, like the 5 below, is ignored and the call runs as a query.
    EXPECT_EQ(db.sql(t, "Query", "SELECT 1"),
              "FAILED: duckdb_tool 'db' error: unknown operation 'Query' (query | execute | schema)");
    EXPECT_TRUE(db.run(t, {{"operation", 5}, {"sql", "SELECT 1"}}).success);
    auto fixed = db.tool("operation: schema\n", "fixed");
    // The configured operation overrides the one in the call. The DROP never runs, and the table
    // is still listed.
    EXPECT_EQ(db.sql(fixed, "execute", "DROP TABLE t"), "1 table(s):\n  t (BASE TABLE)\n    a VARCHAR\n");
    // The lookup is case-sensitive, so "T" does not find "t". A table that does not exist is a
    // successful answer, not a failure, as is a database without tables.
    EXPECT_EQ(outcome(db.run(t, {{"operation", "schema"}, {"table", "T"}})), "No table named 'T' in the database.");
    Db empty;
    EXPECT_EQ(outcome(empty.run(empty.tool(), {{"operation", "schema"}})), "No tables in the database yet.");
    // An unknown operation on a database that cannot be opened reports the open error.
    corvane::testkit::TempDir dir;
    dir.write("not-a-db", "plain text, no database");
    // The file holds plain text, so opening it must fail. Both checks below together show that the
    // database is opened before the operation's name is looked at.
    auto broken = tool_of("name: b\npath: '" + dir.file("not-a-db") + "'\n");
    EXPECT_EQ(outcome(duckdb_tool::run(broken, caller(), {{"operation", "nope"}})).rfind("FAILED: duckdb_tool 'b' error: ", 0), 0u);
    EXPECT_EQ(outcome(duckdb_tool::run(broken, caller(), {{"operation", "nope"}})).find("unknown operation"), std::string::npos);
}

TEST(DuckDbTool, ReadOnlyChangesNothing) {
    Db db;
    // The writer sets up the table, the sequence and one row, because the read-only tool works on
    // the same file and could not create them itself.
    auto writer = db.tool("init: [CREATE TABLE t (a INTEGER), CREATE SEQUENCE seq, INSERT INTO t VALUES (1)]\n", "w");
    ASSERT_TRUE(db.run(writer, {{"sql", "SELECT 1"}}).success);  // the first to open the file runs its init
    auto reader = db.tool("readonly: true\n", "ro");
    const std::string refused = "FAILED: duckdb_tool 'ro' is read-only (readonly: true)";
    EXPECT_EQ(outcome(db.run(reader, {{"operation", "execute"}})), refused);  // even without sql
    // Calling the operation "query" does not help: the statements themselves are examined, and one
    // that writes is enough to refuse the whole text, even after a leading SELECT.
    EXPECT_EQ(db.sql(reader, "query", "INSERT INTO t VALUES (2)"), refused);
    EXPECT_EQ(db.sql(reader, "query", "SELECT * FROM t; DELETE FROM t"), refused);
    // A SELECT that would move a sequence is refused by the database.
    EXPECT_EQ(db.sql(reader, "query", "SELECT nextval('seq') AS v").rfind("FAILED: duckdb_tool 'ro' error: TransactionContext Error", 0), 0u);
    // A new sequence starts at 1. Had the refused call advanced it, this would be 2.
    EXPECT_EQ(data_of(db.run(writer, {{"sql", "SELECT nextval('seq') AS v"}}))["rows"][0]["v"], 1);  // the sequence never moved
    EXPECT_EQ(data_of(db.run(writer, {{"sql", "SELECT count(*) AS n FROM t"}}))["rows"][0]["n"], 1);
    EXPECT_TRUE(db.run(reader, {{"operation", "schema"}}).success);
    // Several statements are fine for a read-only tool as long as each of them only reads; the
    // rows are those of the last one.
    EXPECT_EQ(data_of(db.run(reader, {{"sql", "SELECT 1 AS x; SELECT 2 AS y"}}))["rows"].dump(), R"([{"y":2}])");
}

TEST(DuckDbTool, OutsideFilesStayOutOfReach) {
    Db db;
    // Only this subdirectory is allowed. The .env file lies one level above it in the same
    // temporary directory, so it tests the boundary itself and not just some distant path.
    const fs::path shared = db.dir.path() / "shared";
    db.dir.write("shared/prices.csv", "item,price\npen,3\n");
    db.dir.write(".env", "SECRET=1\n");
    const std::string csv = (shared / "prices.csv").string();
    // The allowed directory is given with a trailing slash, which must not keep files below it
    // from matching.
    auto t = db.tool("allowed_directories: ['" + shared.string() + "/']\n"
                     "init: CREATE VIEW prices AS SELECT * FROM read_csv('" + csv + "')\n");
    // The operator's view over a file of an allowed directory keeps working.
    EXPECT_EQ(data_of(db.run(t, {{"sql", "SELECT item, price FROM prices"}}))["rows"].dump(), R"([{"item":"pen","price":3}])");
    const std::string env = db.dir.file(".env");
    for (const std::string& text : {"SELECT * FROM read_text('" + env + "')", "SELECT * FROM read_csv('" + env + "')",
                                    std::string("SELECT * FROM read_text('/etc/hostname')")}) {
        // The prefix shows that DuckDB's own permission check refused the read, not a missing file
        // or a parse error.
        EXPECT_EQ(db.sql(t, "query", text).rfind("FAILED: duckdb_tool 'db' error: Permission Error", 0), 0u) << text;
    }
    const std::string out = db.dir.file("out.csv");
    // These cover writing a file, attaching a second database, loading extensions and changing the
    // settings that hold the limits. The refusals differ in wording, so only the failure itself is
    // checked.
    for (const std::string& text :
         {"COPY (SELECT 1) TO '" + out + "'", "ATTACH '" + db.dir.file("other.duckdb") + "' AS other",
          std::string("INSTALL httpfs"), std::string("LOAD httpfs"), std::string("SET enable_external_access = true"),
          std::string("RESET enable_external_access"), std::string("SET allowed_directories = ['/']"),
          "SET allowed_paths = ['" + env + "']"}) {
        EXPECT_FALSE(db.run(t, {{"operation", "execute"}, {"sql", text}}).success) << text;
    }
    // A refusal alone would not prove that nothing was written first, so the files are looked for
    // as well.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(db.dir.file("other.duckdb")));
    // Repeated after the SET and RESET attempts to show that the limits still hold.
    EXPECT_EQ(db.sql(t, "query", "SELECT * FROM read_text('" + env + "')").rfind("FAILED: duckdb_tool 'db' error: Permission Error", 0), 0u);
    // The allowed file can also be read directly, not just through the view. The header line is
    // not counted, which leaves 1 row.
    EXPECT_EQ(data_of(db.run(t, {{"sql", "SELECT count(*) AS n FROM read_csv('" + csv + "')"}}))["rows"][0]["n"], 1);
}

TEST(DuckDbTool, ThroughTheKernel) {
    tk::ToolKernel k;
    const std::string dir = k.dir.file("per-user");
    // The {user} placeholder gives each user a separate file, and init runs for each new file, so
    // both users find an empty notes table.
    ASSERT_TRUE(k.load("notes.yaml", "kind: duckdb_tool\nname: notes\npath: '" + dir +
                                         "/{user}.duckdb'\ninit: CREATE TABLE notes (text VARCHAR)\n"));
    const Pid ann = k.session("s-ann", "ann");
    // The space in this name becomes an underscore in the file name, as the check for
    // Bob_Smith.duckdb shows.
    const Pid bob = k.session("s-bob", "Bob Smith");
    EXPECT_TRUE(k.call(ann, "notes", {{"operation", "execute"}, {"sql", "INSERT INTO notes VALUES ('mine')"}}).success);
    // Ann has already inserted a row, so 0 here shows that the two users do not share a database.
    EXPECT_EQ(data_of(k.call(bob, "notes", {{"sql", "SELECT count(*) AS n FROM notes"}}))["rows"][0]["n"], 0);
    EXPECT_EQ(data_of(k.call(ann, "notes", {{"sql", "SELECT count(*) AS n FROM notes"}}))["rows"][0]["n"], 1);
    EXPECT_TRUE(fs::exists(dir + "/ann.duckdb"));
    EXPECT_TRUE(fs::exists(dir + "/Bob_Smith.duckdb"));
    // A session without a user fails while the path is being resolved. It starts no worker, which
    // is why the count below stays at 2.
    EXPECT_EQ(k.call(k.session("s-anon"), "notes", {{"sql", "SELECT 1"}}).content,
              "duckdb_tool 'notes' error: duckdb_tool 'notes': placeholder {user} requires caller context that is not "
              "available");
    // Each user's database runs in a worker of its own, which the end of its session lets go.
    EXPECT_EQ(duckdb::BoxPool::shared().workers(), 2u);
    for (const char* id : {"s-ann", "s-bob"}) EXPECT_TRUE(corvane::testkit::run(k.kernel->close_session(id)));
    bool gone = false;
    // Workers may end some time after close_session returns, so this polls instead of checking
    // once. It waits at most 2000 times 10 ms, about 20 seconds, and stops as soon as none is
    // left.
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = duckdb::BoxPool::shared().workers() == 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(DuckDbTool, AnErrorAStatementRaisesWithAFileFaultsWordsIsTheStatementsOwn) {
    Db db;
    auto t = db.tool("init: CREATE TABLE t (a VARCHAR)\n");
    // The texts imitate messages of a full disk, an exceeded quota and a fatal input/output error.
    // Anything that judged a failure by its words alone would take them for a damaged database.
    for (const char* words : {"No space left on device", "IO Error: Could not write file: Disk quota exceeded",
                              "FATAL Error: Input/output error"}) {
        SCOPED_TRACE(words);
        // DuckDB's error() function raises an error with the given text, so the words come from
        // the statement while the file itself is fine.
        const auto raised = db.sql(t, "query", std::string("SELECT error('") + words + "')");
        EXPECT_EQ(raised.rfind("FAILED: ", 0), 0u) << raised;
        // DuckDB's own type for it, whatever its words.
        EXPECT_NE(raised.find("Invalid Input Error: "), std::string::npos) << raised;
        // The database goes on at once: the next statements write and read.
        EXPECT_EQ(db.sql(t, "execute", std::string("INSERT INTO t VALUES ('") + words + "')"),
                  "OK — 1 row(s) affected.");
    }
    // One row per text: all three inserts were kept, so no error in between cost the database its
    // earlier writes.
    EXPECT_EQ(data_of(db.run(t, {{"sql", "SELECT count(*) AS n FROM t"}}))["rows"][0]["n"], 3);
}
