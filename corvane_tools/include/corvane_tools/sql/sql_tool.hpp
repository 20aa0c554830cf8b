#pragma once
// The SQL tool (kind "sql_tool"): SQL on a PostgreSQL or MySQL/MariaDB
// server, through one process-wide pool per connection URL: query (rows as
// JSON, in a read-only transaction when the tool is read-only), execute
// (statements run one by one, split only at semicolons outside literals,
// identifiers and comments) and schema (tables and columns).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/sql/sql_client.hpp"
#include "corvane_tools/sql/sql_pool.hpp"
#include "corvane_tools/sql/sql_tool_config.hpp"

namespace corvane::tools::sql_tool {

struct SqlTool {
    SqlToolConfig config;
    std::vector<std::string> init;
};

Result<std::optional<SqlTool>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<SqlTool>, std::string> load_config(const std::string& path);
ToolDefinition definition(const SqlTool& tool);

// The URL of this call: the variable `url_env` names, else `url`.
Result<std::string, std::string> resolve_url(const SqlToolConfig& config);

// The pool of a URL, made (and its init statements run) by the first caller.
boost::asio::awaitable<Result<std::shared_ptr<sql_client::Pool>, std::string>> pool_for(
    const std::string& url, const std::vector<std::string>& init);

// The statements of an `execute` text: split at semicolons outside string
// literals, quoted identifiers, comments and (PostgreSQL) dollar quotes
// (MySQL: backslash escapes and backticks too), trimmed, and without the
// pieces that hold nothing but white space and comments.
std::vector<std::string> split_statements(std::string_view sql, sql_client::Backend backend);

// One result row as a JSON object (a repeated name keyed "{name}_{position}").
Json row_to_json(const std::vector<sql_client::Column>& columns, const std::vector<sql_client::Cell>& cells);

boost::asio::awaitable<ToolResult> execute(const SqlTool& tool, const Json& args);

class SqlToolHandler final : public ToolHandler {
public:
    explicit SqlToolHandler(SqlTool tool) : tool_(std::make_shared<const SqlTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    std::shared_ptr<const SqlTool> tool_;
};

}  // namespace corvane::tools::sql_tool
