#pragma once
// The DuckDB tool's file (kind "duckdb_tool"): SQL against one DuckDB file
// whose path may name the caller ({template}, {agent}, {user}, {session}).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/sql/init_spec.hpp"

namespace corvane::tools {

enum class DuckDbOperation : std::uint8_t { Query, Execute, Schema };

struct DuckDbToolConfig {
    std::string kind = "duckdb_tool";
    std::string name;
    std::string description;
    std::string path;
    std::optional<DuckDbOperation> operation;  // fixes the operation of every call
    std::optional<InitSpec> init;  // batches run when the database is opened
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<Json> ui;
    bool readonly = false;
    std::optional<std::uint64_t> limit;  // rows of a call without a limit (100 when absent)
    std::optional<std::uint64_t> max_rows;  // rows of a call at most (1000 when absent)
    // Directories below which the database's SQL reads and writes files (the
    // views `init` made over data files, the model's own statements), each
    // file only when the path guard lets tools read it; none: no file.
    std::optional<std::vector<std::string>> allowed_directories;
    // The worker process the SQL runs in: how long one call may take, how
    // much memory and how many threads its database may use, and how long
    // it stays without a call.
    std::uint64_t timeout_secs = 30;
    std::uint64_t memory_limit_mb = 512;
    std::uint32_t threads = 2;
    std::uint64_t idle_secs = 60;

    friend bool operator==(const DuckDbToolConfig&, const DuckDbToolConfig&) = default;
};

Result<DuckDbToolConfig, config::ConfigError> read_duckdb_tool_config(std::string_view text,
                                                                      std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::DuckDbOperation> {
    static constexpr std::string_view name = "DuckDbOperation";
    static constexpr std::array variants{
        named(tools::DuckDbOperation::Query, "query"),
        named(tools::DuckDbOperation::Execute, "execute"),
        named(tools::DuckDbOperation::Schema, "schema"),
    };
};

CORVANE_CONFIG_RECORD(tools::DuckDbToolConfig);
}  // namespace corvane::config
