// What the model is shown of a visualize tool.
#include "corvane_tools/util/sorted_json.hpp"
#include "corvane_tools/visualize/visualize_tool.hpp"

namespace corvane::tools::visualize_tool {

namespace {

// A null `type` leaves the member out, and a JSON schema without `type` accepts values of all
// types.
Json described(const char* type, const char* description) {
    Json p = Json::object();
    p["description"] = description;
    if (type) p["type"] = type;
    return p;
}

}  // namespace

Json parameter_schema() {
    Json properties = Json::object();
    // No type is set because the value may be an array of rows or an object holding a spec.
    properties["data"] = described(nullptr,
                                   "Array of row objects, or a full table/chart spec object. Required unless configured "
                                   "statically or a `source` is given.");
    properties["source"] = described(
        "object",
        "Reference a prior tool result in this session instead of passing data inline: { tool, index, field, path, "
        "pages }. field: data (default) / content / visual; index: 0 = most recent; pages: true combines the data rows "
        "of every prior call of the tool (e.g. all trace_sessions pages); path: optional dot-path into the extracted "
        "data.");
    properties["group_by"] = described("string", "Field to group rows by before aggregating.");
    properties["aggregate"] = described(
        "object",
        "Metrics over each group (or all rows): count (bool), and sum/avg/min/max given as a field name or array of "
        "field names. Results are prefixed (e.g. sum_cost, avg_turns).");
    // The operators named here must match those in `match_condition`: one it does not know matches
    // no row, so the model would get an empty result and no error.
    properties["filter"] = described(
        "object",
        "Keep rows matching every condition: { field: { op: value } }, op in eq/ne/gt/gte/lt/lte/contains/starts/ends.");
    // The sort step tests for "desc" alone, so leaving `dir` out or sending other text sorts
    // ascending.
    Json dir = described("string", "Sort direction (default asc)");
    dir["enum"] = Json::array({"asc", "desc"});
    properties["sort"] = Json{{"type", "object"},
                              {"properties", Json{{"by", described("string", "Field to sort by")}, {"dir", dir}}}};
    properties["limit"] = described("integer", "Keep at most this many rows after transform.");
    Json as = described("string", "Output block type. Defaults to chart when x/series are set, else table.");
    // Must name the types `is_chart_type` accepts, plus `table`. A type added there stays unknown
    // to the model until it is listed here too.
    as["enum"] = Json::array({"table", "bar", "line", "area", "pie", "scatter"});
    properties["as"] = as;
    properties["title"] = described("string", "Optional title");
    properties["x"] = described("string", "Field to use as chart labels (defaults to the first non-numeric field)");
    properties["series"] = described("array", "Chart series: [{ field, name }]. Defaults to all numeric fields.");
    properties["columns"] = described("array", "Table columns: [{ key, title, align }]. Inferred from row keys when omitted.");
    properties["options"] = described("object", "Rendering options (sortable/searchable/paged).");
    // Sorted once at the end, so the order of the assignments above does not matter. There is no
    // `required` list, since the data may come from the call, from `source` or from the
    // configuration.
    return sorted_json(Json{{"type", "object"}, {"properties", std::move(properties)}});
}

ToolDefinition definition(const VisualizeToolConfig& config) {
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    // A configured schema replaces the built-in one as a whole, without merging. The pipeline
    // still looks for the built-in parameter names, so a custom schema has to keep those names for
    // the options it offers.
    def.parameters = config.parameters.is_object() ? config.parameters : parameter_schema();
    def.ui = config.ui;
    return def;
}

}  // namespace corvane::tools::visualize_tool
