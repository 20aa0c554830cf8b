// Which statements of a model's SQL may run, decided from DuckDB's own parse
// and plan of each. DuckDB's C API tells a statement's kind but not what it
// plans (a SELECT may call a table function that changes the instance's
// settings), so this source, like outside_files.cpp, uses DuckDB's C++
// interface (the build keeps its headers and the library one release).
#include <algorithm>
#include <iterator>
#include <optional>
#include <functional>
#include <string_view>

#include "client_context.hpp"
#include "corvane/duckdb/model_sql.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "duckdb/parser/sql_statement.hpp"
#include "duckdb/planner/expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/logical_operator.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/operator/logical_simple.hpp"
#include "duckdb/planner/planner.hpp"

namespace dd = ::duckdb;

namespace corvane::duckdb {
namespace {

using detail::ClientContextOf;

// The table functions a model's query may use: readers of data and files
// (their paths pass the instance's guard), generators, and the catalog's
// listings of the database's own objects. Not: the logs, settings, secrets
// and extensions, checkpoints, logging switches, raw plans or pointers.
constexpr std::string_view kReadingFunctions[] = {
    "duckdb_approx_database_count", "duckdb_columns", "duckdb_connection_count", "duckdb_constraints",
    "duckdb_databases", "duckdb_dependencies", "duckdb_functions", "duckdb_indexes", "duckdb_keywords",
    "duckdb_memory", "duckdb_optimizers", "duckdb_prepared_statements", "duckdb_schemas", "duckdb_sequences",
    "duckdb_table_sample", "duckdb_tables", "duckdb_temporary_files", "duckdb_types", "duckdb_variables",
    "duckdb_views", "generate_series", "glob", "histogram", "histogram_values", "icu_calendar_names",
    "index_scan", "json_each", "json_tree", "parquet_bloom_probe", "parquet_file_metadata",
    "parquet_kv_metadata", "parquet_metadata", "parquet_scan", "parquet_schema", "pg_timezone_names",
    "pragma_collations", "pragma_database_size", "pragma_metadata_info", "pragma_platform", "pragma_show",
    "pragma_storage_info", "pragma_table_info", "pragma_user_agent", "pragma_version", "query_table", "range",
    "read_blob", "read_csv", "read_csv_auto", "read_json", "read_json_auto", "read_json_objects",
    "read_json_objects_auto", "read_ndjson", "read_ndjson_auto", "read_ndjson_objects", "read_parquet",
    "read_text", "repeat", "repeat_row", "seq_scan", "sniff_csv", "summary", "test_all_types",
    "test_vector_types", "unnest", "parquet_full_metadata",
};

// An exact, case-sensitive match against the list. A table function that is not named there is
// refused, so one that a newer DuckDB adds stays out until someone lists it.
bool reading_function(const std::string& name) {
    return std::find(std::begin(kReadingFunctions), std::end(kReadingFunctions), name) != std::end(kReadingFunctions);
}

// The operators of a query's plan.
bool reading_operator(dd::LogicalOperatorType type) {
    using T = dd::LogicalOperatorType;
    // An allow list: an operator type that is not named falls to `default` and is refused.
    switch (type) {
        case T::LOGICAL_PROJECTION:
        case T::LOGICAL_FILTER:
        case T::LOGICAL_AGGREGATE_AND_GROUP_BY:
        case T::LOGICAL_WINDOW:
        case T::LOGICAL_UNNEST:
        case T::LOGICAL_LIMIT:
        case T::LOGICAL_ORDER_BY:
        case T::LOGICAL_TOP_N:
        case T::LOGICAL_DISTINCT:
        case T::LOGICAL_SAMPLE:
        case T::LOGICAL_PIVOT:
        // Passing here is not the last word for a LOGICAL_GET, since it stands for table scans and
        // table functions alike. plan_refusal() goes on to test the function's name.
        case T::LOGICAL_GET:
        case T::LOGICAL_CHUNK_GET:
        case T::LOGICAL_DELIM_GET:
        case T::LOGICAL_EXPRESSION_GET:
        case T::LOGICAL_DUMMY_SCAN:
        case T::LOGICAL_EMPTY_RESULT:
        case T::LOGICAL_CTE_REF:
        case T::LOGICAL_JOIN:
        case T::LOGICAL_DELIM_JOIN:
        case T::LOGICAL_COMPARISON_JOIN:
        case T::LOGICAL_ANY_JOIN:
        case T::LOGICAL_CROSS_PRODUCT:
        case T::LOGICAL_POSITIONAL_JOIN:
        case T::LOGICAL_ASOF_JOIN:
        case T::LOGICAL_DEPENDENT_JOIN:
        case T::LOGICAL_UNION:
        case T::LOGICAL_EXCEPT:
        case T::LOGICAL_INTERSECT:
        case T::LOGICAL_RECURSIVE_CTE:
        case T::LOGICAL_MATERIALIZED_CTE: return true;
        default: return false;
    }
}

// The operators that change or define the database's own objects.
bool changing_operator(dd::LogicalOperatorType type) {
    using T = dd::LogicalOperatorType;
    // Asked only for ModelSqlUse::Write. These types add to the reading ones and do not replace
    // them.
    switch (type) {
        case T::LOGICAL_INSERT:
        case T::LOGICAL_DELETE:
        case T::LOGICAL_UPDATE:
        case T::LOGICAL_MERGE_INTO:
        case T::LOGICAL_ALTER:
        case T::LOGICAL_CREATE_TABLE:
        case T::LOGICAL_CREATE_INDEX:
        case T::LOGICAL_CREATE_SEQUENCE:
        case T::LOGICAL_CREATE_VIEW:
        case T::LOGICAL_CREATE_SCHEMA:
        case T::LOGICAL_CREATE_MACRO:
        case T::LOGICAL_CREATE_TYPE:
        // DROP covers secrets as well as tables and views, so plan_refusal() looks at what is
        // being dropped before it lets this type through.
        case T::LOGICAL_DROP: return true;
        default: return false;
    }
}

bool reading_statement(dd::StatementType type) { return type == dd::StatementType::SELECT_STATEMENT; }

bool changing_statement(dd::StatementType type) {
    using T = dd::StatementType;
    switch (type) {
        case T::INSERT_STATEMENT:
        case T::UPDATE_STATEMENT:
        case T::DELETE_STATEMENT:
        case T::MERGE_INTO_STATEMENT:
        case T::CREATE_STATEMENT:
        case T::CREATE_FUNC_STATEMENT:
        case T::ALTER_STATEMENT:
        case T::DROP_STATEMENT: return true;
        default: return false;
    }
}

// Builds the refusal's text from the thing refused and the use, so a caller learns both what was
// stopped and what may run instead.
std::string refused(const std::string& what, ModelSqlUse use) {
    return what + " is not allowed here (" +
           (use == ModelSqlUse::Read ? "a query runs SELECT statements only"
                                     : "only queries and changes to the database's own objects run here") +
           ")";
}

// The first thing of the plan that `use` does not allow, or nothing.
std::optional<std::string> plan_refusal(dd::LogicalOperator& op, ModelSqlUse use) {
    // Writing also allows the reading operators, because a change is often fed by a query: the
    // plan of "INSERT INTO a SELECT * FROM b" holds an insert on top of a projection and a scan.
    if (!reading_operator(op.type) && !(use == ModelSqlUse::Write && changing_operator(op.type)))
        return refused("the operation " + dd::LogicalOperatorToString(op.type), use);
    if (op.type == dd::LogicalOperatorType::LOGICAL_GET) {
        // A scan of an ordinary table is a LOGICAL_GET too, with the function name seq_scan, which
        // is why that name is on the list beside read_csv and the like.
        const auto& name = op.Cast<dd::LogicalGet>().function.name;
        if (!reading_function(name)) return refused("the table function " + name, use);
    }
    if (op.type == dd::LogicalOperatorType::LOGICAL_DROP) {
        const auto& simple = op.Cast<dd::LogicalSimple>();
        // Missing or unexpected info leaves `drop` null and is refused like a secret, so a drop
        // passes only when its kind is known.
        const auto* drop = simple.info ? dynamic_cast<const dd::DropInfo*>(simple.info.get()) : nullptr;
        if (!drop || drop->type == dd::CatalogType::SECRET_ENTRY) return refused("DROP SECRET", use);
    }
    // A subquery left in an expression is a plan this check cannot look into.
    std::optional<std::string> in_expressions;
    // A std::function because the lambda hands itself to EnumerateChildren to go down the
    // expression tree. Once a subquery is found, the remaining calls return at once and the first
    // reason is kept.
    std::function<void(dd::Expression&)> look = [&](dd::Expression& e) {
        if (in_expressions) return;
        if (e.GetExpressionClass() == dd::ExpressionClass::BOUND_SUBQUERY) {
            in_expressions = refused("a subquery of this form", use);
            return;
        }
        dd::ExpressionIterator::EnumerateChildren(e, look);
    };
    dd::LogicalOperatorVisitor::EnumerateExpressions(op, [&](dd::unique_ptr<dd::Expression>* e) {
        // A slot may hold no expression, so the pointer is tested before it is followed.
        if (*e) look(**e);
    });
    if (in_expressions) return in_expressions;
    // Depth first, each operator before its children. For "SELECT x FROM read_csv('f') WHERE x >
    // 1" the projection, the filter and then the get are tested, and the first refusal ends the
    // walk.
    for (auto& child : op.children)
        if (auto why = plan_refusal(*child, use)) return why;
    return std::nullopt;
}

}  // namespace

// Splits with DuckDB's own parser and not at semicolons, so "SELECT ';'" stays one statement.
// Nothing is planned or run, and SQL without a statement gives an empty list, which the caller has
// to handle.
Result<std::vector<std::string>> model_statements(Connection& conn, std::string_view sql) {
    const ClientContextOf context(conn.raw());
    if (!context.get()) return Err{std::string("no client context for the connection")};
    try {
        std::vector<std::string> out;
        for (auto& statement : context.get()->ParseStatements(std::string(sql))) {
            const auto& text = statement->query;
            // The position is used only if it lies inside the text. In a text of 18 characters, a
            // statement at 10 with length 8 ends at 18 and is cut out as written. A length of 0,
            // or an end past the text, falls back to SQL rebuilt from the parsed form.
            if (statement->stmt_location + statement->stmt_length <= text.size() && statement->stmt_length > 0)
                out.push_back(text.substr(statement->stmt_location, statement->stmt_length));
            else
                out.push_back(statement->ToString());
        }
        return out;
    } catch (const std::exception& e) {
        // DuckDB reports parse errors by throwing. The exception is turned into an error value
        // here, so callers deal with a Result alone.
        return Err{dd::ErrorData(e).Message()};
    }
}

// Two gates in turn: the statement's kind, which is cheap to test, then the operators, table
// functions and expressions of its plan. Success means that `use` allows the statement as the
// catalog stands now. The statement itself is not executed.
Result<void, ModelSqlError> check_model_statement(Connection& conn, const std::string& statement, ModelSqlUse use) {
    const ClientContextOf context(conn.raw());
    if (!context.get()) return Err{ModelSqlError{"no client context for the connection"}};
    try {
        auto parsed = context.get()->ParseStatements(statement);
        // A verdict covers one statement, so text that holds none or several is an error and is
        // not judged by its first.
        if (parsed.size() != 1) return Err{ModelSqlError{"one statement was expected"}};
        // Copied out now, because the parsed statement is moved into the planner further down.
        const auto type = parsed[0]->type;
        if (!reading_statement(type) && !(use == ModelSqlUse::Write && changing_statement(type)))
            return Err{ModelSqlError{refused("the statement " + dd::StatementTypeToString(type), use), true}};
        // The planner's plan, bound but not optimized: what the statement
        // would do, with nothing of it run.
        std::optional<std::string> why;
        // Tells "no plan was made" from "the plan is allowed", since `why` is empty in both cases.
        bool planned = false;
        // Binding looks up tables and functions in the catalog, which needs a transaction. The
        // lambda hands its outcome back through `why` and `planned`.
        context.get()->RunFunctionInTransaction([&] {
            dd::Planner planner(*context.get());
            planner.CreatePlan(std::move(parsed[0]));
            if (!planner.plan) return;
            planned = true;
            why = plan_refusal(*planner.plan, use);
        });
        if (!planned) return Err{ModelSqlError{"the statement has no plan"}};
        if (why) return Err{ModelSqlError{std::move(*why)}};
        return {};
    } catch (const std::exception& e) {
        return Err{ModelSqlError{dd::ErrorData(e).Message()}};
    }
}

}  // namespace corvane::duckdb
