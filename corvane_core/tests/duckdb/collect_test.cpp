// Row collection: fixed columns per row, unreadable rows skipped.
#include <gtest/gtest.h>

#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/connection.hpp"

using namespace corvane::duckdb;

namespace {

// Hands the result over by value, so each collector below reads its own result from the first row.
QueryResult run(Connection& conn, const std::string& sql) {
    auto r = conn.query(sql);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::move(r.value());
}

TEST(CollectRows, ReadsTheListedColumnsAndSkipsRowsThatDoNotRead) {
    auto conn = connect(kInMemoryPath, AccessMode::ReadOnly).value();
    // Each row after the first has a NULL in a different place: row 2 lacks id and created, row 3
    // content, row 4 n. Which rows survive therefore depends on the columns each query lists.
    const std::string rows =
        "FROM (VALUES (1, 'a', 0.5, 'x', 2), (NULL, 'b', 1.5, NULL, 3), (3, NULL, 2, 'z', 4), (4, 'd', 3, 'w', NULL)) "
        "t(id, content, importance, created, n) ";

    auto texts = run(conn, "SELECT content " + rows);
    EXPECT_EQ(collect_text_rows(texts), (std::vector<std::string>{"a", "b", "d"}));

    auto ids = run(conn, "SELECT id " + rows);
    EXPECT_EQ(collect_id_rows(ids), (std::vector<std::int64_t>{1, 3, 4}));

    // Row 2 has no id and row 3 no content, so ids 1 and 4 remain and index 1 is id 4.
    auto pairs = run(conn, "SELECT id, content " + rows);
    auto got = collect_id_content_rows(pairs);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].id, 4);
    EXPECT_EQ(got[1].content, "d");

    auto memories = run(conn, "SELECT id, content, importance, created " + rows);
    auto mem = collect_memory_rows(memories);
    ASSERT_EQ(mem.size(), 2u);
    EXPECT_DOUBLE_EQ(mem[0].importance, 0.5);
    EXPECT_EQ(mem[0].created_at, "x");
    EXPECT_EQ(mem[1].id, 4);

    // Columns are read by position: n comes third and is read as dislikes, so row 1 gives 2. Row 4
    // drops out here because its n is NULL.
    auto feedback = run(conn, "SELECT content, id, n, 0 " + rows);
    auto fb = collect_feedback_rows(feedback);
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].key, "a");
    EXPECT_EQ(fb[0].dislikes, 2);

    auto faq = run(conn, "SELECT content, content, created " + rows);
    EXPECT_EQ(collect_faq_rows(faq).size(), 2u);
}

}  // namespace
