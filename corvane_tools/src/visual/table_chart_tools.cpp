/*
 * Turns table and chart tool files into ready tools and runs calls on them. Loading reads the
 * text, checks its kind, reads the typed record, then loads the data and builds a template
 * environment; both tools share that path through one template. A call's own `data` goes before
 * the configured data. The call then counts rows or points and returns a short text together with
 * a visual block.
 */
#include "corvane_tools/visual/table_chart_tools.hpp"

#include "corvane/jinja/context.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/visual/blocks.hpp"
#include "corvane_tools/visual/data_parameter.hpp"

namespace corvane::tools::visual_tool {

namespace {

ToolResult failure(const std::string& message) { return ToolResult::failure("Error: " + message); }

// The call's `data` when given and not null, else the configured data.
const Json& chosen_data(const Json& configured, const Json& args) {
    // The result refers into one of the two arguments, so both must outlive its use. An empty
    // array in the call is still a given value and hides the configured data.
    if (args.is_object()) {
        if (auto it = args.find("data"); it != args.end() && !it->is_null()) return *it;
    }
    return configured;
}

// The summary template rendered with `count`, or the fallback text.
std::string summary_text(const jinja::Environment& env, const std::optional<std::string>& summary,
                         std::uint64_t count, std::string_view key, std::string_view unit) {
    // Without a template the text is a JSON object with one member: `key` holding the count.
    if (!summary) return to_json_text(Json{{std::string(key), count}});
    jinja::Context context;
    context.set("count", jinja::Value(count));
    auto text = env.render(*summary, context);
    // A template that fails to render does not fail the call: for 3 table rows the text becomes "3
    // rows".
    if (!text) return std::to_string(count) + " " + std::string(unit);
    return std::move(*text);
}

std::shared_ptr<const jinja::Environment> summary_environment() {
    jinja::EnvironmentBuilder builder;
    return builder.build();
}

// An empty optional means that the file names another kind, which is not an error; errors are kept
// for files that cannot be read as this kind.
template <class Tool, class Config, auto Read>
Result<std::optional<Tool>, std::string> parse_kind(std::string_view kind, std::string_view text,
                                                    const std::filesystem::path& base, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    // A file without a `kind` passes and is read as the kind asked for. The test comes before the
    // typed read, so a file of another kind is not judged by this record's fields.
    if (parsed->kind && *parsed->kind != kind) return std::optional<Tool>();
    auto config = Read(text, file);
    if (!config) return Err{config.error().text()};
    // Must come before the config is moved into the tool, as it reads two of its fields. Calls
    // later use the data as loaded here.
    auto data = load_data(config->data_file, config->data, base);
    if (!data) return Err{std::move(data.error())};
    Tool tool;
    tool.config = std::move(*config);
    tool.data = std::move(*data);
    tool.env = summary_environment();
    return std::optional<Tool>(std::move(tool));
}

}  // namespace

Result<std::optional<TableTool>, std::string> parse_table_config(std::string_view text,
                                                                 const std::filesystem::path& base,
                                                                 std::string_view file) {
    return parse_kind<TableTool, TableToolConfig, read_table_tool_config>("table_tool", text, base, file);
}

Result<std::optional<ChartTool>, std::string> parse_chart_config(std::string_view text,
                                                                 const std::filesystem::path& base,
                                                                 std::string_view file) {
    return parse_kind<ChartTool, ChartToolConfig, read_chart_tool_config>("chart_tool", text, base, file);
}

Result<std::optional<TableTool>, std::string> load_table_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_table_config(*text, tool_file_folder(path), path);
}

Result<std::optional<ChartTool>, std::string> load_chart_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_chart_config(*text, tool_file_folder(path), path);
}

ToolDefinition table_definition(const TableTool& tool) {
    ToolDefinition def;
    def.name = tool.config.name;
    def.description = tool.config.description;
    // Adds a `data` property to the configured schema, unless the schema already has one or is not
    // an object.
    def.parameters = with_data_parameter(tool.config.parameters, kTableDataDescription);
    def.ui = tool.config.ui;
    return def;
}

ToolDefinition chart_definition(const ChartTool& tool) {
    ToolDefinition def;
    def.name = tool.config.name;
    def.description = tool.config.description;
    def.parameters = with_data_parameter(tool.config.parameters, kChartDataDescription);
    def.ui = tool.config.ui;
    return def;
}

ToolResult table_execute(const TableTool& tool, const Json& args) {
    const Json& data = chosen_data(tool.data, args);
    std::vector<Json> rows;
    std::optional<Json> data_columns;
    // A bare array is the rows themselves. An object without a `rows` array gives an empty table,
    // while null or a scalar ends in the failure branch.
    if (data.is_array()) {
        rows.assign(data.begin(), data.end());
    } else if (data.is_object()) {
        if (auto it = data.find("rows"); it != data.end() && it->is_array()) rows.assign(it->begin(), it->end());
        if (auto it = data.find("columns"); it != data.end()) data_columns = *it;
    } else {
        return failure("table_tool data must be an array or {rows, columns}, got " + to_json_text(data));
    }
    // Columns from the config win over those that came with the data; inference from the rows is
    // the last resort.
    std::optional<Json> columns = tool.config.columns;
    if (!columns) columns = std::move(data_columns);
    if (!columns) columns = infer_columns(rows);
    // Taken before the rows are moved into the block, after which their size could not be relied
    // on.
    const std::uint64_t count = rows.size();
    ToolResult result = ToolResult::ok(summary_text(*tool.env, tool.config.summary, count, "count", "rows"));
    result.visual = table_block(tool.config.title, columns, std::move(rows), tool.config.options);
    return result;
}

ToolResult chart_execute(const ChartTool& tool, const Json& args) {
    const Json& spec = chosen_data(tool.data, args);
    if (spec.is_null()) return failure("No data configured (set `data_file`, inline `data`, or pass `data`)");
    // Points are the larger of the label count and the values summed over the series: 4 labels
    // with two series of 4 values give 8, and 12 labels without values give 12.
    std::uint64_t labels = 0;
    std::uint64_t values = 0;
    if (spec.is_object()) {
        if (auto it = spec.find("labels"); it != spec.end() && it->is_array()) labels = it->size();
        if (auto it = spec.find("series"); it != spec.end() && it->is_array()) {
            for (const Json& series : *it) {
                if (!series.is_object()) continue;
                if (auto v = series.find("values"); v != series.end() && v->is_array()) values += v->size();
            }
        }
    }
    const std::uint64_t points = std::max(labels, values);
    ToolResult result = ToolResult::ok(summary_text(*tool.env, tool.config.summary, points, "points", "points"));
    result.visual = chart_block(spec);
    return result;
}

boost::asio::awaitable<ToolResult> TableToolHandler::execute(Json args) {
    // An asio coroutine starts when it is awaited, so the handler must live until then; from here
    // on the copy of `tool_` serves. `args` is taken by value because the chosen data may refer
    // into it.
    auto tool = tool_;
    co_return table_execute(*tool, args);
}

boost::asio::awaitable<ToolResult> ChartToolHandler::execute(Json args) {
    auto tool = tool_;
    co_return chart_execute(*tool, args);
}

}  // namespace corvane::tools::visual_tool
