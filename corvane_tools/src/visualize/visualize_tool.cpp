/*
 * Loads a visualize tool file and answers its calls with a chart or table block and a text. The
 * data comes from the call's `data`, from a `source` naming earlier results in the session, or
 * from the configuration. An array of rows goes through the pipeline, while an object is taken as
 * a finished spec. Both handler entry points end in `build_spec`, but just the one given a context
 * can resolve a `source`. Errors travel as text and become a failed result in the last step.
 */
#include "corvane_tools/visualize/visualize_tool.hpp"

#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "corvane_tools/visual/blocks.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::visualize_tool {

namespace {

// Must agree with `build_spec` on what counts as given: there, too, a null `data` is the same as
// none.
bool has_data(const Json& args) {
    const Json* d = json_member(args, "data");
    return d && !d->is_null();
}

// Drops the parser's error; callers put their own message in its place.
std::optional<Json> content_json(const std::string& content) {
    auto parsed = read_json(content);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

constexpr std::string_view kDataShape = "data must be an array of row objects or a table/chart spec object";

ToolResult to_result(Result<BuiltBlock, std::string> built) {
    if (!built) return ToolResult::failure("Error: " + built.error());
    ToolResult result = ToolResult::ok(std::move(built->content));
    result.visual = std::move(built->block);
    return result;
}

// The `source` of a call resolved to the data it names.
Result<Json, std::string> resolve_source(const ToolContext& ctx, const Json& source) {
    if (!source.is_object()) return Err{std::string("source must be an object {tool, index, field, path, pages}")};
    const Json* tool = json_member(source, "tool");
    if (!tool || !tool->is_string()) return Err{std::string("source.tool is required")};
    if (!ctx.tool_history) return Err{std::string("tool composition is not available in this context")};
    if (!ctx.session_id) return Err{std::string("source requires a session context")};
    const std::string& name = tool->get_ref<const std::string&>();
    const std::string& session = *ctx.session_id;
    Json extracted;
    const Json* pages = json_member(source, "pages");
    // This route reads neither `index` nor `field`: it works on the data of the stored results.
    if (pages && pages->is_boolean() && pages->get<bool>()) {
        auto records = ctx.tool_history->query(session, name, ToolResultHistory::kPerSession);
        Json rows = Json::array();
        // Records come newest first, as `index` 0 is the most recent, so walking backwards joins
        // the pages in the order of their calls.
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (!it->result.data) continue;
            Json part = rows_of(*it->result.data);
            // `rows_of` may return something other than an array; such a record is passed over, as
            // is one without data, instead of failing the whole request.
            if (!part.is_array()) continue;
            for (auto& row : part) rows.push_back(std::move(row));
        }
        if (rows.empty()) return Err{"source.pages: tool '" + name + "' produced no data rows in this session"};
        extracted = std::move(rows);
    } else {
        std::uint64_t index = 0;
        // The second branch covers a positive integer stored as a signed number. A negative,
        // fractional or non-numeric index falls back to 0, the latest result.
        if (const Json* i = json_member(source, "index"); i && i->is_number_unsigned()) {
            index = i->get<std::uint64_t>();
        } else if (i && i->is_number_integer() && i->get<std::int64_t>() > 0) {
            index = static_cast<std::uint64_t>(i->get<std::int64_t>());
        }
        // Asks for no more records than needed to reach the index: index 2 needs 3. The cap limits
        // the request when the index is large, and the size check below then reports the result as
        // not found.
        auto records = ctx.tool_history->query(session, name, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                  index + 1, ToolResultHistory::kPerSession + 1)));
        if (records.size() <= index) {
            return Err{"no result #" + std::to_string(index) + " for tool '" + name + "' in session '" + session + "'"};
        }
        std::optional<std::string> field;
        if (const Json* f = json_member(source, "field"); f && f->is_string()) field = f->get<std::string>();
        auto selected = select_source_field(records[static_cast<std::size_t>(index)].result, field);
        if (!selected) return Err{std::move(selected.error())};
        extracted = std::move(*selected);
    }
    // Applies to both routes. With `pages` the path starts at the combined array, not at each
    // stored result.
    if (const Json* path = json_member(source, "path"); path && path->is_string()) {
        const std::string& text = path->get_ref<const std::string&>();
        auto found = lookup_path(extracted, text);
        if (!found) return Err{"source path '" + text + "' not found"};
        extracted = std::move(*found);
    }
    return extracted;
}

}  // namespace

Result<std::optional<VisualizeTool>, std::string> parse_config(std::string_view text,
                                                               const std::filesystem::path& base,
                                                               std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    // A file without a `kind` is not claimed here, unlike in the table and chart parsers, which
    // read it as their own.
    if (!parsed->kind || *parsed->kind != "visualize_tool") return std::optional<VisualizeTool>();
    auto config = read_visualize_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    // A name can be present and still hold nothing but blanks, so it gets a test of its own after
    // the record is read.
    if (util::is_blank(config->name)) return Err{std::string("visualize_tool requires a non-empty 'name'")};
    auto data = visual_tool::load_data(config->data_file, config->data, base);
    if (!data) return Err{std::move(data.error())};
    VisualizeTool tool;
    tool.config = std::move(*config);
    tool.data = std::move(*data);
    return std::optional<VisualizeTool>(std::move(tool));
}

Result<std::optional<VisualizeTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, visual_tool::tool_file_folder(path), path);
}

// Unwraps one level of {rows: ...} and passes other values through. The type of `rows` is not
// tested, so callers that need an array must check.
Json rows_of(const Json& value) {
    if (const Json* rows = json_member(value, "rows")) return *rows;
    return value;
}

Json block_data(const Json& block) {
    // `rows` is looked for before `spec`, so a block that has both gives its rows.
    if (const Json* rows = json_member(block, "rows")) return *rows;
    if (const Json* spec = json_member(block, "spec")) return *spec;
    return block;
}

std::optional<Json> lookup_path(const Json& value, std::string_view path) {
    const Json* at = &value;
    std::size_t start = 0;
    for (;;) {
        const auto dot = path.find('.', start);
        const std::string_view piece =
            util::trim_unicode(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        // Empty pieces are skipped after trimming, so ".a", "a." and " a " all lead to member `a`,
        // and an empty path gives the value itself.
        if (!piece.empty()) {
            at = json_member(*at, piece);
            if (!at) return std::nullopt;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Returned as a copy, so the caller may overwrite the value that was searched with the part
    // found in it.
    return *at;
}

Result<Json, std::string> select_source_field(const ToolResult& result, const std::optional<std::string>& field) {
    const auto from_data = [&]() -> Result<Json, std::string> {
        if (!result.data) return Err{std::string("source tool returned no data")};
        return rows_of(*result.data);
    };
    const auto from_visual = [&]() -> Result<Json, std::string> {
        if (!result.visual) return Err{std::string("source tool returned no visual")};
        if (result.visual->is_array()) {
            // An empty list of visuals gives null, not an error. Placed in the call as `data`,
            // null counts as not given, so the configured data is used if there is any.
            if (result.visual->empty()) return Json();
            return block_data(result.visual->front());
        }
        return block_data(*result.visual);
    };
    // With no field named, the first source present is used: data, then visual, then content that
    // parses as JSON. A named field has no such fallback and fails if its part is missing.
    if (!field) {
        if (result.data) return from_data();
        if (result.visual) return from_visual();
        if (auto parsed = content_json(result.content)) return std::move(*parsed);
        return Err{std::string("source tool returned no data/visual and its content is not JSON")};
    }
    if (*field == "data") return from_data();
    if (*field == "visual") return from_visual();
    if (*field == "content") {
        if (auto parsed = content_json(result.content)) return std::move(*parsed);
        return Err{std::string("source content is not valid JSON")};
    }
    return Err{"unknown source.field '" + *field + "' (use \"data\", \"visual\" or \"content\")"};
}

Result<BuiltBlock, std::string> build_spec(const VisualizeTool& tool, const Json& args) {
    const Json* given = json_member(args, "data");
    const Json& data = given && !given->is_null() ? *given : tool.data;
    if (data.is_null()) return Err{std::string("No data provided — pass `data` (a rows array or a table/chart spec)")};
    // Filter, aggregate, sort and the other call options take effect on this route alone; an
    // object below is shown as the finished spec it is.
    if (data.is_array()) return run_pipeline(args, std::vector<Json>(data.begin(), data.end()));
    if (!data.is_object()) return Err{std::string(kDataShape)};
    const Json* type = json_member(data, "type");
    const bool typed_chart = type && type->is_string() && is_chart_type(type->get_ref<const std::string&>());
    const bool typed_table = type && type->is_string() && type->get_ref<const std::string&>() == "table";
    bool chart = false;
    // A known `type` outweighs the shape, so a spec of type "table" stays a table even if it has
    // `labels`. With no type, or an unknown one, `labels` or `series` means a chart and `rows` a
    // table.
    if (typed_chart) {
        chart = true;
    } else if (typed_table) {
        chart = false;
    } else if (json_member(data, "labels") || json_member(data, "series")) {
        chart = true;
    } else if (!json_member(data, "rows")) {
        return Err{std::string(kDataShape)};
    }
    Json spec = data;
    if (chart) {
        // Fills in a missing type and leaves one that is present. It comes before the sorting so
        // that the added member takes its place by name.
        if (!spec.contains("type")) spec["type"] = "bar";
        spec = sorted_json(spec);
        std::string content = to_json_text(spec);
        return BuiltBlock{visual_tool::chart_block(spec), std::move(content)};
    }
    spec["type"] = "table";
    spec = sorted_json(spec);
    const Json* rows = json_member(spec, "rows");
    // `rows` points into `spec`, so the count has to be taken before `spec` is moved into the
    // block. The text carries this count alone, whereas a table from the pipeline also repeats its
    // rows there.
    const std::uint64_t count = rows && rows->is_array() ? rows->size() : 0;
    return BuiltBlock{std::move(spec), to_json_text(Json{{"count", count}})};
}

Result<BuiltBlock, std::string> build_in_context(const VisualizeTool& tool, const ToolContext& ctx, const Json& args) {
    // A call with its own `data` does not have its `source` looked at, so a wrong one raises no
    // error.
    if (has_data(args) || !json_member(args, "source")) return build_spec(tool, args);
    auto extracted = resolve_source(ctx, args.at("source"));
    if (!extracted) return Err{std::move(extracted.error())};
    Json with_data = args;
    // The extracted data is put where a call's own would be, so the other options, such as
    // `filter` and `sort`, apply to it in the same way.
    with_data["data"] = std::move(*extracted);
    return build_spec(tool, with_data);
}

boost::asio::awaitable<ToolResult> VisualizeToolHandler::execute(Json args) {
    auto tool = tool_;
    // Without a context `source` is not read: a call that gives nothing else gets the configured
    // data, or the error for missing data.
    co_return to_result(build_spec(*tool, args));
}

boost::asio::awaitable<ToolResult> VisualizeToolHandler::execute_in_context(ToolContext ctx, Json args,
                                                                            ProgressSink /*progress*/) {
    // Context and arguments are taken by value, so the coroutine frame owns them when the body
    // runs, which may be after the caller's expression has ended.
    auto tool = tool_;
    co_return to_result(build_in_context(*tool, ctx, args));
}

}  // namespace corvane::tools::visualize_tool
