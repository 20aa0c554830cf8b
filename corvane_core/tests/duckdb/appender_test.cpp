// Table appenders: the named columns in the given order, defaults for the
// others, rows visible once the transaction commits; errors as DuckDB's text.
#include <gtest/gtest.h>

#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;

namespace {

// Appends rows to a DuckDB table inside a transaction and reads them back with a query, then
// checks that an appender cannot be made for an unknown table or column. Values are added in the
// order of the column list given to the appender, and a row counts only once it is ended. Errors
// travel out of the transaction's function as its result.
TEST(TableAppender, NamedColumnsTakeTheValuesAndTheOthersTheirDefaults) {
    testkit::TempDir dir;
    auto conn = connect(dir.file("t.db")).value();
    ASSERT_TRUE(conn.execute_batch("CREATE SEQUENCE s; CREATE TABLE t (id BIGINT PRIMARY KEY DEFAULT nextval('s'), "
                                   "happened TIMESTAMP NOT NULL, name TEXT, doc JSON, kind TEXT DEFAULT 'plain')")
                    .ok());
    auto written = in_transaction(conn, [&]() -> Result<void> {
        // The order differs from the table's, where `happened` comes before `doc`, so values
        // placed by table position would land in the wrong columns. `id` and `kind` are left out
        // to get their defaults.
        auto rows = Appender::for_table(conn, "t", {"doc", "happened", "name"});
        if (!rows.ok()) return Err{rows.error()};
        for (int i = 0; i < 3; ++i) {
            // For i = 1 this is 1,000,005 microseconds after the epoch, read back as
            // 00:00:01.000005.
            rows->add(R"({"n":)" + std::to_string(i) + "}").add_timestamp_micros(1'000'000 * i + 5);
            if (i == 1)
                rows->add_null();
            else
                rows->add("row " + std::to_string(i));
            if (auto r = rows->end_row(); !r.ok()) return r;
        }
        // Rows are buffered, so an error such as a broken constraint may surface only here;
        // returning the result carries it to `written`.
        return rows->flush();
    });
    ASSERT_TRUE(written.ok()) << written.error();
    auto rows = conn.query("SELECT id, CAST(happened AS VARCHAR), name, json_extract_string(doc, '$.n'), kind FROM t "
                           "ORDER BY id");
    ASSERT_TRUE(rows.ok()) << rows.error();
    const char* names[] = {"row 0", nullptr, "row 2"};
    const char* times[] = {"1970-01-01 00:00:00.000005", "1970-01-01 00:00:01.000005", "1970-01-01 00:00:02.000005"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rows->next());
        // The sequence starts at 1 and is drawn once per row, so ordering by `id` gives back the
        // order of appending.
        EXPECT_EQ(rows->i64(0).value(), i + 1);
        EXPECT_EQ(rows->text(1).value(), times[i]);
        EXPECT_EQ(rows->opt_text(2).value(), names[i] ? std::optional<std::string>(names[i]) : std::nullopt);
        EXPECT_EQ(rows->text(3).value(), std::to_string(i));
        EXPECT_EQ(rows->text(4).value(), "plain");
    }
    EXPECT_FALSE(rows->next());
}

TEST(TableAppender, AnUnknownTableOrColumnIsAnError) {
    auto conn = connect(kInMemoryPath).value();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE IF NOT EXISTS appender_probe (a BIGINT)").ok());
    EXPECT_FALSE(Appender::for_table(conn, "no_such_table", {"a"}).ok());
    // The table exists here, so the failure can only come from the column, and it comes before any
    // row is added.
    auto column = Appender::for_table(conn, "appender_probe", {"b"});
    ASSERT_FALSE(column.ok());
    EXPECT_FALSE(column.error().empty());
}

}  // namespace
