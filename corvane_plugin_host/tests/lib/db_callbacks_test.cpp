// Plug-in databases on real DuckDB files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/platform/path_guard.hpp"
#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "support/plugins.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::plugin_host;
using test_plugins::text;
using test_plugins::text_of;

namespace {

// Points the process-wide registry at a temporary data folder for one test. previous is read while
// the members are initialised, before the constructor body replaces the folder, and the destructor
// puts it back so that later tests do not use a deleted path.
struct DbCallbacks : ::testing::Test {
    corvane::testkit::TempDir dir;
    test_plugins::HostTable host;
    std::string previous = PluginRegistry::instance().data_dir();
    DbCallbacks() { PluginRegistry::instance().set_data_dir((dir.path() / "data" / "plugins").string()); }
    ~DbCallbacks() override { PluginRegistry::instance().set_data_dir(previous); }
};

}  // namespace

TEST_F(DbCallbacks, OpenCreatesTheFolderAndTheFileAndRefusesAnEmptyName) {
    const HostApi* h = host.static_table();
    // The marker shows that a refused empty name leaves the output handle untouched.
    DbHandle* db = reinterpret_cast<DbHandle*>(1);
    EXPECT_EQ(h->db_open(h, AbiStr{nullptr, 0}, &db), 1);
    EXPECT_EQ(db, reinterpret_cast<DbHandle*>(1));
    ASSERT_EQ(h->db_open(h, text("orders"), &db), 0);
    // Neither the folder nor its parent existed before; the file is the given name with ".db"
    // added.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "plugins" / "orders.db"));
    h->db_close(h, db);
    // Closing a null handle is allowed.
    h->db_close(h, nullptr);
}

// A name from a call's arguments cannot lead out of the data folder (to a
// store of the server), and what a plug-in keeps is no tool's to read.
TEST_F(DbCallbacks, ANameIsOneFileOfTheDataFolderAndNoToolReadsIt) {
    const HostApi* h = host.static_table();
    const std::filesystem::path logs = dir.path() / "logs";
    // The folder is created first, so that the missing events.db below proves a refusal and not
    // just a path that could not be opened.
    std::filesystem::create_directories(logs);
    // These cover climbing out, a subfolder, a backslash and an embedded NUL. The last needs its
    // explicit length of 3, because a plain literal would end after "x".
    const std::vector<std::string> names = {"../../logs/events", "sub/orders", "a\\b", std::string("x\0y", 3)};
    for (const auto& name : names) {
        DbHandle* db = nullptr;
        const AbiStr abi{reinterpret_cast<const std::uint8_t*>(name.data()), name.size()};
        EXPECT_EQ(h->db_open(h, abi, &db), 1) << name;
        EXPECT_EQ(db, nullptr) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(logs / "events.db"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "plugins" / "sub"));

    DbHandle* db = nullptr;
    // A dot inside a name is fine, and the name is not cut there: the file is orders.v2.db.
    ASSERT_EQ(h->db_open(h, text("orders.v2"), &db), 0);
    // The rules cover the whole temporary folder, so the refusal must come from the database check
    // and not from the location.
    const auto rules = platform::PathRules{{platform::rule_path(dir.path())}, true, false, {}, {}, {}};
    for (const char* file : {"orders.v2.db", "orders.v2.db.wal"}) {
        // Append mode creates the write-ahead log if DuckDB has not done so yet and leaves
        // existing content alone.
        std::ofstream(dir.path() / "data" / "plugins" / file, std::ios::app).flush();
        auto read = platform::read_permitted_file((dir.path() / "data" / "plugins" / file).string(), rules);
        ASSERT_FALSE(read) << file;
        EXPECT_EQ(read.error().message, "it is a plug-in's database") << file;
    }
    h->db_close(h, db);
}

TEST_F(DbCallbacks, ExecuteRunsEveryStatementAndFlagsErrors) {
    CallTable table(host.library, PluginCallContext{});
    const HostApi* h = table.host();
    DbHandle* db = nullptr;
    ASSERT_EQ(h->db_open(h, text("batch"), &db), 0);
    // Two statements go in as one text, and the error flag pointer may be null.
    EXPECT_EQ(h->db_execute(h, db, text("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2)"), nullptr), 0);
    std::int32_t failed = 0;
    // A syntax error shows up twice, in the return value and in the flag.
    EXPECT_EQ(h->db_execute(h, db, text("CREATE TABLE"), &failed), 1);
    EXPECT_EQ(failed, 1);
    // A null table and a null handle give a plain failure instead of a crash.
    EXPECT_EQ(h->db_execute(nullptr, nullptr, text("SELECT 1"), &failed), 1);
    const QueryResult* result = nullptr;
    ASSERT_EQ(h->db_query(h, db, text("SELECT count(*)::BIGINT AS n FROM t"), &result, nullptr), 0);
    // A count of 2 proves that the INSERT after the semicolon ran as well.
    EXPECT_EQ(h->json_int(h, h->result_cell(h, result, 0, 0)), 2);
    // The flag still holds 1 from the failed execute, so it is reset to make the check below
    // meaningful.
    failed = 0;
    EXPECT_EQ(h->db_query(h, db, text("SELEC 1"), &result, &failed), 1);
    // result pointed to the count query before; a failed query must overwrite it with null.
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(failed, 0);  // preparation errors do not set the flag
    h->db_close(h, db);
}

TEST_F(DbCallbacks, QueryConvertsValues) {
    CallTable table(host.library, PluginCallContext{});
    const HostApi* h = table.host();
    DbHandle* db = nullptr;
    ASSERT_EQ(h->db_open(h, text("values"), &db), 0);
    const QueryResult* r = nullptr;
    ASSERT_EQ(h->db_query(h, db, text("SELECT 1 AS a, 'x' AS b, NULL AS c"), &r, nullptr), 0);
    EXPECT_EQ(h->result_rows(h, r), 1u);
    EXPECT_EQ(h->result_columns(h, r), 3u);
    EXPECT_EQ(text_of(h->result_column_name(h, r, 0)), "a");
    EXPECT_EQ(text_of(h->result_column_name(h, r, 2)), "c");
    // Columns 0 to 2 exist, so 3 is the first index past the end and gives a null view.
    EXPECT_EQ(h->result_column_name(h, r, 3).ptr, nullptr);
    EXPECT_EQ(h->json_int(h, h->result_cell(h, r, 0, 0)), 1);
    EXPECT_EQ(text_of(h->json_str(h, h->result_cell(h, r, 0, 1))), "x");
    EXPECT_EQ(h->json_type(h, h->result_cell(h, r, 0, 2)), CV_JSON_NULL);
    EXPECT_EQ(h->result_cell(h, r, 1, 0), nullptr);

    // Each row names the JSON type of the cell and what json_int and json_float read from it. A
    // reader that does not fit the type gives 0, which is why the null and bool rows expect zeros.
    struct Case {
        const char* sql;
        std::uint32_t type;
        std::int64_t integer;
        double number;
    };
    // DuckDB reads the bare literal 1.5 as DECIMAL, which arrives as null like UTINYINT and DATE,
    // while the cast to DOUBLE arrives as a float. NaN and infinity have no JSON form and become
    // null too. The HUGEINT value is 2^64 + 5, of which the low 64 bits remain, so 5 is expected.
    const Case cases[] = {
        {"SELECT 1.5 AS d", CV_JSON_NULL, 0, 0},
        {"SELECT 1.5::DOUBLE AS d", CV_JSON_FLOAT, 0, 1.5},
        {"SELECT (18446744073709551616::HUGEINT + 5) AS h", CV_JSON_INTEGER, 5, 5},
        {"SELECT 'NaN'::DOUBLE AS n", CV_JSON_NULL, 0, 0},
        {"SELECT 'inf'::FLOAT AS n", CV_JSON_NULL, 0, 0},
        {"SELECT 2.5::FLOAT AS f", CV_JSON_FLOAT, 0, 2.5},
        {"SELECT true AS b", CV_JSON_BOOL, 0, 0},
        {"SELECT 7::UTINYINT AS u", CV_JSON_NULL, 0, 0},
        {"SELECT DATE '2030-01-02' AS d", CV_JSON_NULL, 0, 0},
        {"SELECT -3::TINYINT AS t", CV_JSON_INTEGER, -3, -3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(h->db_query(h, db, text(c.sql), &r, nullptr), 0) << c.sql;
        const JsonValue* cell = h->result_cell(h, r, 0, 0);
        EXPECT_EQ(h->json_type(h, cell), c.type) << c.sql;
        EXPECT_EQ(h->json_int(h, cell), c.integer) << c.sql;
        EXPECT_EQ(h->json_float(h, cell), c.number) << c.sql;
    }
    // A BLOB becomes a list of byte values. The doubled backslashes leave the escapes for DuckDB
    // to read, which gives the two bytes 1 and 2.
    ASSERT_EQ(h->db_query(h, db, text("SELECT '\\x01\\x02'::BLOB AS b"), &r, nullptr), 0);
    const JsonValue* blob = h->result_cell(h, r, 0, 0);
    ASSERT_EQ(h->json_len(h, blob), 2u);
    EXPECT_EQ(h->json_int(h, h->json_at(h, blob, 0)), 1);
    EXPECT_EQ(h->json_int(h, h->json_at(h, blob, 1)), 2);

    // A query without rows still succeeds and describes its columns.
    ASSERT_EQ(h->db_query(h, db, text("SELECT 1 AS a WHERE false"), &r, nullptr), 0);
    EXPECT_EQ(h->result_rows(h, r), 0u);
    EXPECT_EQ(h->result_columns(h, r), 1u);
    // A null result counts as one with no rows.
    EXPECT_EQ(h->result_rows(h, nullptr), 0u);
    h->db_close(h, db);
}

TEST_F(DbCallbacks, TwoHandlesOnOneFileShareOneDatabase) {
    CallTable table(host.library, PluginCallContext{});
    const HostApi* h = table.host();
    DbHandle* a = nullptr;
    DbHandle* b = nullptr;
    ASSERT_EQ(h->db_open(h, text("shared"), &a), 0);
    // The second open happens while the first handle is still in use, and must neither fail on a
    // file lock nor give a separate database.
    ASSERT_EQ(h->db_open(h, text("shared"), &b), 0);
    ASSERT_EQ(h->db_execute(h, a, text("CREATE TABLE s(x INTEGER); INSERT INTO s VALUES (3)"), nullptr), 0);
    const QueryResult* r = nullptr;
    // The row written through a is read through b before either handle is closed.
    ASSERT_EQ(h->db_query(h, b, text("SELECT x FROM s"), &r, nullptr), 0);
    EXPECT_EQ(h->json_int(h, h->result_cell(h, r, 0, 0)), 3);
    h->db_close(h, a);
    h->db_close(h, b);
}
