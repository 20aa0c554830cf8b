// The SQL tool's parts that need no server: the file, the definition, row
// conversion, statement splitting and the URL's secrets.
#include <gtest/gtest.h>

#include "corvane_tools/sql/sql_common.hpp"
#include "corvane_tools/sql/sql_tool.hpp"

using namespace corvane;
using namespace corvane::tools;
using sql_client::Backend;

namespace {

Result<std::optional<sql_tool::SqlTool>, std::string> parse(const std::string& yaml) {
    return sql_tool::parse_config(yaml);
}

sql_tool::SqlTool tool_of(const std::string& yaml) {
    auto parsed = parse("kind: sql_tool\nname: db\ndialect: postgres\nurl: 'postgres://u@h/d'\n" + yaml);
    EXPECT_TRUE(parsed && parsed->has_value()) << (parsed ? "" : parsed.error());
    return **parsed;
}

}  // namespace

TEST(SqlToolFile, KindsChecksAndInit) {
    for (const char* text : {"kind: SQL_tool\nname: db\ndialect: postgres\nurl: x\n",
                             "kind: 'sql_tool '\nname: db\ndialect: postgres\nurl: x\n", "name: db\ndialect: postgres\nurl: x\n"}) {
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_FALSE(parsed->has_value()) << text;
    }
    EXPECT_EQ(parse("kind: sql_tool\nname: '  '\ndialect: mysql\nurl: x\n").error(), "sql_tool requires a non-empty 'name'");
    EXPECT_EQ(parse("kind: sql_tool\nname: db\ndialect: mysql\n").error(), "sql_tool 'db' requires 'url_env' or 'url'");
    EXPECT_EQ(parse("kind: sql_tool\nname: db\nurl: x\noperation: query\n").error(), "missing field `dialect`");
    for (const char* urls : {"url: x\n", "url_env: X\n", "url: x\nurl_env: X\n", "url: ''\n"})
        EXPECT_TRUE(parse(std::string("kind: sql_tool\nname: db\ndialect: mysql\n") + urls)) << urls;
    EXPECT_EQ(tool_of("init: 'SET a = 1; SET b = 2'\n").init, (std::vector<std::string>{"SET a = 1; SET b = 2"}));
    EXPECT_EQ(tool_of("init: [SET a = 1, '']\n").init, (std::vector<std::string>{"SET a = 1", ""}));
    EXPECT_EQ(tool_of("").init, std::vector<std::string>{});
    auto spaced = parse("kind: sql_tool\nname: ' db '\ndialect: mysql\nurl: x\n");
    EXPECT_EQ(sql_tool::definition(**spaced).name, " db ");
}

TEST(SqlToolFile, Definition) {
    const std::string all =
        R"j({"properties":{"limit":{"description":"Max rows to return","type":"integer"},"operation":{"description":"query (default) | execute | schema","enum":["query","execute","schema"],"type":"string"},"sql":{"description":"SQL statement(s) to run","type":"string"},"table":{"description":"Optional: inspect only this table","type":"string"}},"type":"object"})j";
    EXPECT_EQ(sql_tool::definition(tool_of("")).parameters->dump(), all);
    EXPECT_EQ(sql_tool::definition(tool_of("readonly: true\n")).parameters->dump(), all);
    EXPECT_EQ(sql_tool::definition(tool_of("parameters: text\n")).parameters->dump(), all);
    EXPECT_EQ(sql_tool::definition(tool_of("parameters: {}\n")).parameters->dump(), "{}");
    EXPECT_EQ(sql_tool::definition(tool_of("operation: schema\n")).parameters->dump(),
              R"j({"properties":{"table":{"description":"Optional: inspect only this table","type":"string"}},"type":"object"})j");
    EXPECT_EQ(sql_tool::definition(tool_of("operation: query\n")).parameters->at("properties").size(), 2u);
    EXPECT_EQ(sql_tool::definition(tool_of("operation: execute\n")).parameters->dump(),
              R"j({"properties":{"sql":{"description":"SQL statement(s) to run","type":"string"}},"type":"object"})j");
    const ToolDefinition described = sql_tool::definition(tool_of("description: Orders\nui: {icon: db}\n"));
    EXPECT_EQ(described.description, "Orders");
    EXPECT_EQ(described.ui->dump(), R"({"icon":"db"})");
}

TEST(SqlToolParts, RowLimitsAndArguments) {
    using sql_tool::row_limit;
    EXPECT_EQ(row_limit(std::nullopt, std::nullopt, Json::object()), 100u);
    EXPECT_EQ(row_limit(std::nullopt, std::nullopt, {{"limit", 0}}), 1u);
    EXPECT_EQ(row_limit(std::nullopt, std::nullopt, {{"limit", 5000}}), 1000u);
    EXPECT_EQ(row_limit(7, std::nullopt, {{"limit", -1}}), 7u);
    EXPECT_EQ(row_limit(7, std::nullopt, {{"limit", 2.5}}), 7u);
    EXPECT_EQ(row_limit(7, std::nullopt, {{"limit", "7"}}), 7u);
    EXPECT_EQ(row_limit(std::nullopt, 10, {{"limit", 50}}), 10u);
    EXPECT_EQ(row_limit(std::nullopt, 0, {{"limit", 50}}), 1u);  // max_rows 0 acts as 1
    EXPECT_EQ(sql_tool::arg_string({{"sql", "  SELECT 1 \n"}}, "sql"), "SELECT 1");
    EXPECT_EQ(sql_tool::arg_string({{"sql", "  "}}, "sql"), std::nullopt);
    EXPECT_EQ(sql_tool::arg_string(Json::array(), "sql"), std::nullopt);
    EXPECT_EQ(sql_tool::resolve_operation(std::nullopt, {{"operation", "Query"}}).error(),
              "unknown operation 'Query' (query | execute | schema)");
    EXPECT_EQ(sql_tool::resolve_operation(std::nullopt, {{"operation", 3}}).value(), sql_tool::Operation::Query);
    EXPECT_EQ(sql_tool::resolve_operation(sql_tool::Operation::Schema, {{"operation", "execute"}}).value(),
              sql_tool::Operation::Schema);
}

TEST(SqlToolParts, RowConversion) {
    using sql_client::Cell;
    using sql_client::Column;
    const std::vector<Column> columns{{"b", "boolean"}, {"i", "BIGINT"},  {"f", "double"},  {"n", "numeric"},
                                      {"j", "json"},    {"t", "text"},    {"x", "blob"},    {"i", "int4"},
                                      {"nan", "real"},  {"bad", "json"},  {"big", "bigint"}, {"null", "integer"},
                                      {"tb", "bool"},   {"doc", "text"}};
    const std::vector<Cell> cells{"t",   "42",       "2.5",   "12.50",           " {\"a\": [1]} ", "x;y", std::string("\x00\xff", 2),
                                  "-7",  "NaN",      "{oops", "18446744073709551615", std::nullopt, "1", "{\"a\":1}"};
    EXPECT_EQ(sql_tool::row_to_json(columns, cells).dump(),
              R"({"b":true,"bad":"{oops","big":"18446744073709551615","doc":"{\"a\":1}","f":2.5,"i":42,"i_7":-7,"j":{"a":[1]},"n":12.5,"nan":null,"null":null,"t":"x;y","tb":true,"x":[0,255]})");
}

TEST(SqlToolParts, StatementSplitting) {
    using S = std::vector<std::string>;
    struct Case {
        Backend backend;
        const char* sql;
        S statements;
    } cases[] = {
        {Backend::Postgres, "UPDATE t SET a='x;y'; SELECT 1", {"UPDATE t SET a='x;y'", "SELECT 1"}},
        {Backend::Postgres, "INSERT INTO \"we;ird\" VALUES ('it''s;')", {"INSERT INTO \"we;ird\" VALUES ('it''s;')"}},
        {Backend::Postgres, "SELECT $$a;b$$; SELECT $tag$ $$; $tag$", {"SELECT $$a;b$$", "SELECT $tag$ $$; $tag$"}},
        {Backend::Postgres, "SELECT E'\\';' ; SELECT 2", {"SELECT E'\\';'", "SELECT 2"}},
        {Backend::Postgres, "SELECT 1 -- no; split\n; /* a /* nested; */ still; */ SELECT 2",
         {"SELECT 1 -- no; split", "/* a /* nested; */ still; */ SELECT 2"}},
        {Backend::Postgres, " ; ;\n; -- only a comment;\n", {}},
        {Backend::Postgres, "SELECT a$1; SELECT 2", {"SELECT a$1", "SELECT 2"}},
        {Backend::Mysql, "INSERT INTO t VALUES ('it\\'s; fine'); SELECT 2", {"INSERT INTO t VALUES ('it\\'s; fine')", "SELECT 2"}},
        {Backend::Mysql, "SELECT `a;b` FROM t; # note; here\nSELECT \"x;\"", {"SELECT `a;b` FROM t", "# note; here\nSELECT \"x;\""}},
        {Backend::Mysql, "SELECT 1--2; SELECT 3", {"SELECT 1--2", "SELECT 3"}},
        {Backend::Mysql, "SELECT 1 /* a; */; /* only; */", {"SELECT 1 /* a; */"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sql_tool::split_statements(c.sql, c.backend), c.statements) << c.sql;
}

TEST(SqlToolParts, UrlSecrets) {
    EXPECT_EQ(sql_client::backend_of("postgresql://h/d"), Backend::Postgres);
    EXPECT_EQ(sql_client::backend_of("POSTGRES://h/d"), Backend::Postgres);
    EXPECT_EQ(sql_client::backend_of("mariadb://h/d"), Backend::Mysql);
    EXPECT_EQ(sql_client::backend_of("mysql://h/d"), Backend::Mysql);
    EXPECT_EQ(sql_client::backend_of("sqlite://h/d"), std::nullopt);
    const std::string url = "postgres://me:s%40cret@db.test/app";
    EXPECT_EQ(sql_client::scrub("could not reach " + url + " with s@cret or s%40cret", url),
              "could not reach *** with *** or ***");
}
