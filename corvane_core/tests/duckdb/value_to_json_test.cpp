// The JSON form of every kind of DuckDB value, read from real query results.
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;
using namespace corvane::duckdb;

namespace {

// The JSON text of the single cell that `expr` selects.
std::string cell(Connection& conn, const std::string& expr) {
    // Failures come back as plain text, so a query that fails or selects nothing shows up as a
    // mismatch against the expected JSON, with its reason, and the other cases still run.
    auto res = conn.query("SELECT " + expr);
    if (!res.ok()) return "error: " + res.error();
    if (!res->next()) return "no row";
    return json_text(res->json(0));
}

// GoogleTest builds a new fixture object for each test, so each one gets its own connection.
class ValueToJson : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = connect(kInMemoryPath, AccessMode::ReadOnly);  // a private in-memory database
        ASSERT_TRUE(c.ok()) << c.error();
        conn_.emplace(std::move(c.value()));
    }
    // Empty until SetUp succeeds: connecting can fail, and the fatal assertion there then keeps
    // the test body from dereferencing it.
    std::optional<Connection> conn_;
};

// Integers stay JSON numbers as long as they fit 64 bits, signed or unsigned: 18446744073709551615
// is a number, one more becomes a string, and so does anything below -9223372036854775808.
// Decimals are strings that keep their scale ("0.00"), and NaN and infinity become null. Times
// with no clock form fall back to their raw microseconds as a string, so 24:00:00 gives
// 86400000000. Object keys come out in text order, which puts "42" before "7".
TEST_F(ValueToJson, EveryKindOfValue) {
    struct Case {
        const char* expr;
        const char* json;
    } cases[] = {
        {"NULL", "null"},
        {"true", "true"},
        {"(-5)::TINYINT", "-5"},
        {"18446744073709551615::UBIGINT", "18446744073709551615"},
        {"18446744073709551615::HUGEINT", "18446744073709551615"},
        {"18446744073709551616::HUGEINT", "\"18446744073709551616\""},
        {"(-9223372036854775808)::HUGEINT", "-9223372036854775808"},
        {"(-9223372036854775809)::HUGEINT", "\"-9223372036854775809\""},
        {"18446744073709551616::UHUGEINT", "\"18446744073709551616\""},
        {"0.5::FLOAT", "0.5"},
        {"0.1::FLOAT", "0.10000000149011612"},
        {"'nan'::DOUBLE", "null"},
        {"'inf'::DOUBLE", "null"},
        {"0.005::DECIMAL(10,3)", "\"0.005\""},
        {"0::DECIMAL(5,2)", "\"0.00\""},
        {"(-12.5)::DECIMAL(6,2)", "\"-12.50\""},
        {"42::DECIMAL(4,0)", "\"42\""},
        {"123456789012345678901234567.89::DECIMAL(38,2)", "\"123456789012345678901234567.89\""},
        {"TIMESTAMP '1970-01-01 00:00:00'", "\"1970-01-01T00:00:00Z\""},
        {"TIMESTAMP '2024-05-06 12:00:00.250'", "\"2024-05-06T12:00:00.250Z\""},
        {"TIMESTAMP '2024-05-06 12:00:00.000001'", "\"2024-05-06T12:00:00.000001Z\""},
        {"'2024-05-06 12:00:00.000000001'::TIMESTAMP_NS", "\"2024-05-06T12:00:00.000000001Z\""},
        {"'1969-12-31 23:59:59.999'::TIMESTAMP_MS", "\"1969-12-31T23:59:59.999Z\""},
        {"'2024-05-06 12:00:01'::TIMESTAMP_S", "\"2024-05-06T12:00:01Z\""},
        {"'infinity'::TIMESTAMP", "\"9223372036854775807\""},
        {"DATE '2024-02-29'", "\"2024-02-29\""},
        {"TIME '13:14:15.5'", "\"13:14:15.500\""},
        {"TIME '24:00:00'", "\"86400000000\""},
        {"INTERVAL '1 month 2 days 3 seconds'", "{\"days\":2,\"months\":1,\"nanos\":3000000000}"},
        {"'héllo'", "\"héllo\""},
        {"'\\xAA\\x01'::BLOB", "[170,1]"},
        {"'b'::ENUM('a', 'b')", "\"b\""},
        {"[1, 2, NULL]", "[1,2,null]"},
        {"[1, 2, 3]::INTEGER[3]", "[1,2,3]"},
        {"{'b': 1, 'a': 'x'}", "{\"a\":\"x\",\"b\":1}"},
        {"MAP {42: 'a', 7: 'b'}", "{\"42\":\"a\",\"7\":\"b\"}"},
        {"MAP {'k': [1]}", "{\"k\":[1]}"},
        {"union_value(num := 2)::UNION(num INTEGER, str VARCHAR)", "2"},
        {"'12345678-1234-5678-9abc-def012345678'::UUID", "\"12345678-1234-5678-9abc-def012345678\""},
        {"'10110'::BIT", "\"10110\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cell(*conn_, c.expr), c.json) << c.expr;
}

// One row holds a column for each accept or refuse case. Whole numbers and doubles are told apart
// by value and kind: i64 takes a HUGEINT of 5 but refuses 1e30, while f64 reads both the DECIMAL
// and the DOUBLE.
TEST_F(ValueToJson, TypedReadersAcceptOnlyTheirKinds) {
    auto res = conn_->query("SELECT 'x', NULL::VARCHAR, SUM(5)::HUGEINT, 2.5::DECIMAL(4,1), 1e30::HUGEINT, 7::DOUBLE");
    ASSERT_TRUE(res.ok()) << res.error();
    // The cursor starts before the first row, so this has to succeed before a column is read.
    ASSERT_TRUE(res->next());
    EXPECT_EQ(res->text(0).value(), "x");
    // A NULL is an error for the plain reader and an empty optional for the one below.
    EXPECT_FALSE(res->text(1).ok());
    EXPECT_EQ(res->opt_text(1).value(), std::nullopt);
    EXPECT_EQ(res->i64(2).value(), 5);
    EXPECT_FALSE(res->i64(3).ok());  // a fraction
    EXPECT_DOUBLE_EQ(res->f64(3).value(), 2.5);
    EXPECT_FALSE(res->i64(4).ok());  // beyond 64 bits
    EXPECT_FALSE(res->text(5).ok());
    EXPECT_DOUBLE_EQ(res->f64(5).value(), 7.0);
}

}  // namespace
