#include "corvane_tools/json_tool/json_tool.hpp"

#include <algorithm>
#include <set>

#include "corvane/config/text_file.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/json_tool/template_additions.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::json_tool {
namespace {

std::vector<std::string> pieces_of(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto dot = path.find('.', start);
        const std::string_view piece =
            util::trim_unicode(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

const Json* resolve(const Json& root, std::string_view path) {
    const Json* at = &root;
    for (const auto& piece : pieces_of(path)) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(piece);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// The concrete paths of a rendered path, "*" taking every member of the
// object it stands in, in ascending key order.
std::vector<std::string> expand(const Json& root, std::string_view rendered) {
    std::vector<std::string> prefixes{""};
    for (const auto& piece : pieces_of(rendered)) {
        std::vector<std::string> next;
        for (const auto& prefix : prefixes) {
            if (piece != "*") {
                next.push_back(prefix.empty() ? piece : prefix + "." + piece);
                continue;
            }
            const Json* at = resolve(root, prefix);
            if (!at || !at->is_object()) continue;
            std::vector<std::string> keys;
            for (auto it = at->begin(); it != at->end(); ++it) keys.push_back(it.key());
            std::sort(keys.begin(), keys.end());
            for (const auto& key : keys) next.push_back(prefix.empty() ? key : prefix + "." + key);
        }
        prefixes = std::move(next);
    }
    return prefixes;
}

bool matches(const std::string& mode, const std::string& candidate, const std::string& query) {
    if (mode == "prefix") return candidate.rfind(query, 0) == 0;
    if (mode == "exact") return candidate == query;
    return candidate.find(query) != std::string::npos;
}

ToolResult failure(const std::string& message) { return ToolResult::failure("Error: " + message); }

}  // namespace

Result<std::optional<JsonTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != "json_tool") return std::optional<JsonTool>();
    auto config = read_json_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    JsonTool tool;
    if (config->data_file) {
        const std::string& path = *config->data_file;
        auto content = config::read_text_file(path);
        if (!content) return Err{"Cannot read data file '" + path + "': " + content.error().message};
        auto data = read_json(*content);
        if (!data) return Err{"Invalid JSON in '" + path + "': " + data.error().message};
        tool.data = std::move(*data);
    } else if (config->data) {
        tool.data = *config->data;
    }
    jinja::EnvironmentBuilder builder;
    add_json_tool_additions(builder);
    tool.env = builder.build();
    tool.config = std::move(*config);
    return std::optional<JsonTool>(std::move(tool));
}

Result<std::optional<JsonTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const JsonTool& tool) {
    ToolDefinition def;
    def.name = tool.config.name;
    def.description = tool.config.description;
    def.parameters = tool.config.parameters;
    def.ui = tool.config.ui;
    return def;
}

ToolResult run(const JsonTool& tool, const Json& args) {
    if (tool.data.is_null()) return failure("No data configured (set `data_file` or inline `data`)");
    if (!tool.config.search) return failure("No `search` section configured");
    const SearchSpec& spec = *tool.config.search;
    if (spec.paths.empty()) return failure("No search paths configured");
    std::string query;
    if (args.is_object()) {
        if (auto it = args.find(spec.query_param); it != args.end() && it->is_string())
            query = std::string(util::trim_unicode(it->get_ref<const std::string&>()));
    }
    if (query.empty()) return failure("Parameter '" + spec.query_param + "' is required");
    const std::string wanted = spec.case_sensitive ? query : util::unicode_lower(query);

    jinja::Context path_context;
    (void)path_context.set_json("input", args);
    Json results = Json::array();
    std::set<std::string> seen;
    bool full = spec.limit == 0;
    for (const std::string& entry : spec.paths) {
        if (full) break;
        auto rendered = tool.env->render(entry, path_context);
        for (const std::string& concrete : expand(tool.data, rendered ? *rendered : std::string())) {
            if (full) break;
            const Json* list = resolve(tool.data, concrete);
            if (!list || !list->is_array()) continue;
            const std::string source = concrete.substr(0, concrete.find('.'));
            for (const Json& element : *list) {
                std::string candidate;
                if (element.is_object()) {
                    if (auto it = element.find(spec.field); it != element.end() && it->is_string()) candidate = it->get<std::string>();
                }
                if (!spec.case_sensitive) candidate = util::unicode_lower(candidate);
                if (!matches(spec.mode, candidate, wanted)) continue;
                if (spec.dedupe_by) {
                    std::string dedupe_key;
                    if (auto it = element.find(*spec.dedupe_by); it != element.end()) dedupe_key = to_json_text(*it);
                    if (!seen.insert(dedupe_key).second) continue;
                }
                Json item = element;
                if (spec.source_field) item[*spec.source_field] = source;
                if (tool.config.computed && !tool.config.computed->empty()) {
                    jinja::Context computed_context;
                    (void)computed_context.set_json("item", element);
                    computed_context.set("source", jinja::Value(source));
                    (void)computed_context.set_json("input", args);
                    for (const auto& [field, source_text] : *tool.config.computed) {
                        auto value = tool.env->render(source_text, computed_context);
                        if (!value) {
                            log::warn(kLogTarget, "json_tool: computed field failed",
                                      {{"field", field}, {"error", value.error().to_string()}});
                            continue;
                        }
                        item[field] = std::string(util::trim_unicode(*value));
                    }
                }
                results.push_back(std::move(item));
                if (results.size() >= spec.limit) {
                    full = true;
                    break;
                }
            }
        }
    }
    const std::size_t count = results.size();
    const Json out{{"query", query}, {"results", std::move(results)}, {"shown", count}, {"total", count}};
    return ToolResult::ok(sorted_json(out).dump(2, ' ', false, Json::error_handler_t::replace));
}

boost::asio::awaitable<ToolResult> JsonToolHandler::execute(Json args) {
    auto tool = tool_;
    auto work = [tool, args = std::move(args)] { return json_tool::run(*tool, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

}  // namespace corvane::tools::json_tool
