#include "corvane_tools/sql/sql_common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane/util/text.hpp"

namespace corvane::tools::sql_tool {

std::optional<std::string> arg_string(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = util::trim_unicode(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::uint64_t row_limit(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> max_rows, const Json& args) {
    std::uint64_t wanted = limit.value_or(100);
    if (args.is_object()) {
        if (auto it = args.find("limit"); it != args.end()) {
            if (it->is_number_unsigned()) wanted = it->get<std::uint64_t>();
            else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) wanted = static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
    }
    const std::uint64_t top = std::max<std::uint64_t>(max_rows.value_or(1000), 1);
    return std::clamp<std::uint64_t>(wanted, 1, top);
}

Result<Operation, std::string> resolve_operation(std::optional<Operation> configured, const Json& args) {
    if (configured) return *configured;
    if (!args.is_object()) return Operation::Query;
    auto it = args.find("operation");
    if (it == args.end() || !it->is_string()) return Operation::Query;
    const std::string& op = it->get_ref<const std::string&>();
    if (op == "query") return Operation::Query;
    if (op == "execute") return Operation::Execute;
    if (op == "schema") return Operation::Schema;
    return Err{"unknown operation '" + op + "' (query | execute | schema)"};
}

Json parameter_schema(std::optional<Operation> configured) {
    const Json operation{{"description", "query (default) | execute | schema"},
                         {"enum", Json::array({"query", "execute", "schema"})},
                         {"type", "string"}};
    const Json sql{{"description", "SQL statement(s) to run"}, {"type", "string"}};
    const Json limit{{"description", "Max rows to return"}, {"type", "integer"}};
    const Json table{{"description", "Optional: inspect only this table"}, {"type", "string"}};
    Json properties = Json::object();
    if (!configured) {
        properties = Json{{"limit", limit}, {"operation", operation}, {"sql", sql}, {"table", table}};
    } else if (*configured == Operation::Query) {
        properties = Json{{"limit", limit}, {"sql", sql}};
    } else if (*configured == Operation::Execute) {
        properties = Json{{"sql", sql}};
    } else {
        properties = Json{{"table", table}};
    }
    return Json{{"properties", properties}, {"type", "object"}};
}

std::optional<Json> table_visual(const std::vector<std::string>& columns, const Json& rows) {
    if (!rows.is_array() || rows.empty()) return std::nullopt;
    Json cols = Json::array();
    for (const auto& c : columns) cols.push_back(Json{{"key", c}});
    return Json{{"columns", cols}, {"rows", rows}, {"type", "table"}};
}

ToolResult query_result(const std::vector<std::string>& columns, std::vector<Json> rows, bool has_more) {
    Json list = Json::array();
    for (auto& r : rows) list.push_back(std::move(r));
    const std::size_t count = list.size();
    // Members in key order, rows already sorted: written as built.
    Json data{{"columns", columns}, {"count", count}, {"has_more", has_more}, {"rows", std::move(list)}};
    const std::string header = has_more ? fmt::format("{} row(s) returned (truncated — more rows available):\n", count)
                                        : fmt::format("{} row(s) returned:\n", count);
    ToolResult result = ToolResult::ok(header + data.dump(2, ' ', false, Json::error_handler_t::replace));
    result.visual = table_visual(columns, data["rows"]);
    result.data = std::move(data);
    return result;
}

ToolResult execute_result(std::uint64_t affected) {
    ToolResult result = ToolResult::ok(affected == 0 ? std::string("OK.") : fmt::format("OK — {} row(s) affected.", affected));
    result.data = Json{{"affected_rows", affected}};
    return result;
}

}  // namespace corvane::tools::sql_tool
