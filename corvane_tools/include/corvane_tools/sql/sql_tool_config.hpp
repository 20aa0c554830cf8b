#pragma once
// The SQL tool's file (kind "sql_tool"): SQL on a PostgreSQL or MySQL
// server. The connection URL comes from the variable `url_env` names, or
// from `url` itself, whose password is never shown.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/sql/connection_url.hpp"
#include "corvane_tools/sql/init_spec.hpp"

namespace corvane::tools {

enum class SqlDialect : std::uint8_t { Postgres, Mysql };
enum class SqlOperation : std::uint8_t { Query, Execute, Schema };

struct SqlToolConfig {
    std::string kind = "sql_tool";
    std::string name;
    std::string description;
    SqlDialect dialect = SqlDialect::Postgres;
    std::optional<std::string> url_env;  // wins over `url`
    std::optional<ConnectionUrl> url;
    std::optional<SqlOperation> operation;  // fixes the operation of every call
    std::optional<InitSpec> init;           // statements run on connecting, one each
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<Json> ui;
    bool readonly = false;
    std::optional<std::uint64_t> limit;     // rows of a call without a limit (100 when absent)
    std::optional<std::uint64_t> max_rows;  // rows of a call at most (1000 when absent)

    friend bool operator==(const SqlToolConfig&, const SqlToolConfig&) = default;
};

Result<SqlToolConfig, config::ConfigError> read_sql_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::SqlDialect> {
    static constexpr std::string_view name = "SqlDialect";
    static constexpr std::array variants{named(tools::SqlDialect::Postgres, "postgres"),
                                         named(tools::SqlDialect::Mysql, "mysql")};
};

template <>
struct Describe<tools::SqlOperation> {
    static constexpr std::string_view name = "SqlOperation";
    static constexpr std::array variants{named(tools::SqlOperation::Query, "query"),
                                         named(tools::SqlOperation::Execute, "execute"),
                                         named(tools::SqlOperation::Schema, "schema")};
};

CORVANE_CONFIG_RECORD(tools::SqlToolConfig);

}  // namespace corvane::config
