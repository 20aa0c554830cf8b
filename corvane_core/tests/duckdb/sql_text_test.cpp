// The statement pieces built at run time: placeholder lists, string
// literals and quoted names, each read back by DuckDB as the text it was.
#include <gtest/gtest.h>

#include <string>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/sql_text.hpp"

using namespace corvane::duckdb;

TEST(SqlText, PlaceholderListsLiteralsAndNames) {
    EXPECT_EQ(placeholder_list(0), "");
    EXPECT_EQ(placeholder_list(3), "?, ?, ?");
    struct Case {
        std::string text, literal, name;
    } cases[] = {
        {"", "''", "\"\""},
        {"plain", "'plain'", "\"plain\""},
        {"it's", "'it''s'", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'", "\"say \"\"hi\"\"\""},
        {"''\"\"", "'''''\"\"'", "\"''\"\"\"\"\""},
    };
    auto conn = connect(kInMemoryPath);
    ASSERT_TRUE(conn.ok()) << conn.error();
    for (const auto& c : cases) {
        EXPECT_EQ(string_literal(c.text), c.literal);
        EXPECT_EQ(quoted_name(c.text), c.name);
        auto read = conn->query("SELECT " + c.literal);
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_TRUE(read->next());
        EXPECT_EQ(read->text(0).value(), c.text);
        if (c.text.empty()) continue;  // a name is never empty
        auto named = conn->query("SELECT 1 AS " + c.name);
        ASSERT_TRUE(named.ok()) << named.error();
        EXPECT_EQ(named->column_name(0), c.text);
    }
}
