// A transaction around a body: committed when the body succeeds, taken back
// when it fails or throws, and never left open for the next one, whatever
// the body did to the connection's statement cache meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;

namespace {

TEST(Transaction, CommitsOrTakesBackTheBodyAndLeavesNoneOpen) {
    testkit::TempDir dir;
    auto conn = connect(dir.file("t.db")).value();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (n BIGINT PRIMARY KEY)").ok());
    const auto insert = [&](std::int64_t n) -> Result<void> {
        auto done = conn.execute_cached("INSERT INTO t VALUES (?)", {n});
        if (!done.ok()) return Err{done.error()};
        return {};
    };
    struct Case {
        std::string name;
        std::function<Result<void>()> body;
        bool ok;
        std::int64_t rows_after;  // in the table once the case and one plain transaction after it ran
    };
    std::int64_t next = 100;
    const std::vector<Case> cases = {
        {"a body that succeeds", [&] { return insert(1); }, true, 2},
        {"a body that fails after a write",
         [&]() -> Result<void> {
             if (auto r = insert(2); !r.ok()) return r;
             return Err{std::string("the body gives up")};
         },
         false, 3},
        {"a body whose statement the database refuses (the transaction is aborted)",
         [&]() -> Result<void> {
             if (auto r = insert(3); !r.ok()) return r;
             return insert(3);
         },
         false, 4},
        {"a body that throws",
         [&]() -> Result<void> {
             if (auto r = insert(4); !r.ok()) return r;
             throw std::runtime_error("thrown from the body");
         },
         false, 5},
        {"a body that runs more distinct statements than the cache keeps",
         [&]() -> Result<void> {
             for (int i = 0; i < 300; ++i) {
                 auto r = conn.execute_cached("INSERT INTO t SELECT " + std::to_string(1000 + i) + " WHERE false");
                 if (!r.ok()) return Err{r.error()};
             }
             return insert(5);
         },
         true, 7},
    };
    for (const auto& c : cases) {
        const auto done = in_transaction(conn, c.body);
        EXPECT_EQ(done.ok(), c.ok) << c.name << ": " << (done.ok() ? std::string("ok") : done.error());
        // Nothing is left open: the next transaction commits on its own.
        const auto after = in_transaction(conn, [&] { return insert(next++); });
        ASSERT_TRUE(after.ok()) << c.name << ": " << after.error();
        EXPECT_EQ(conn.query_count("SELECT count(*) FROM t").value(), c.rows_after) << c.name;
    }
}

}  // namespace
