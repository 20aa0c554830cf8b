// Reading a trace tool file and what the model is shown of the tool.
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/trace/trace_tool.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::trace_tool {

namespace {

struct Param {
    const char* name;
    const char* type;
    const char* description;
};

// Builds the JSON Schema object for one operation from rows of name, type and description. An
// empty required list leaves the "required" member out altogether, and the result goes through
// sorted_json before it is returned.
Json schema(std::initializer_list<Param> params, std::initializer_list<const char*> required) {
    Json properties = Json::object();
    for (const auto& p : params) properties[p.name] = Json{{"description", p.description}, {"type", p.type}};
    Json out = Json{{"properties", std::move(properties)}};
    if (required.size() > 0) out["required"] = Json(std::vector<std::string>(required.begin(), required.end()));
    out["type"] = "object";
    return sorted_json(out);
}

}  // namespace

// Has three outcomes: an error text, an empty optional for a file of another kind, or a usable
// config. The text is parsed twice, first loosely to learn the kind and then as a typed config, so
// that files of other tools are passed over without being held to this tool's fields.
Result<std::optional<TraceToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    // A file without a kind is not a trace tool either, so it ends here as "not mine" and not as
    // an error.
    if (!parsed->kind || *parsed->kind != "trace_tool") return std::optional<TraceToolConfig>();
    auto config = read_trace_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("trace_tool requires a non-empty 'name'")};
    // query() and definition() fall back to Sessions when the operation is unset. Refusing it here
    // keeps a file that forgot the operation from becoming a sessions tool.
    if (!config->operation) {
        return Err{"trace_tool '" + config->name +
                   "' requires an 'operation' (sessions|events|transcript|search|process|feedback)"};
    }
    return std::optional<TraceToolConfig>(std::move(*config));
}

// The path also serves as the file label handed on to the parser.
Result<std::optional<TraceToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

// These texts are what the model sees, so the defaults and ceilings they state have to be kept in
// step with the count_arg calls that apply them: 20 and 100 in sessions(), 50 in events(), 100 in
// process_limit() and 50 in feedback_stats().
Json parameter_schema(TraceOperation op) {
    switch (op) {
        case TraceOperation::Sessions:
            return schema({{"limit", "integer", "Max sessions to return, newest first (default 20, max 100)"},
                           {"offset", "integer", "Skip the first N sessions \u2014 paginate through all results"},
                           {"agent", "string", "Only sessions of this agent template (e.g. \"fennick-agent\")"},
                           {"only_errors", "boolean", "Only sessions that contain at least one error event"}},
                          {});
        // Either id will do, which a plain required list cannot say. The list therefore stays
        // empty and events() itself refuses a call that has neither.
        case TraceOperation::Events:
            return schema({{"session_id", "string", "Session id \u2014 either session_id or pid is required"},
                           {"pid", "string", "Process id \u2014 either session_id or pid is required"},
                           {"event_type", "string", "Only events of this type (e.g. \"error\", \"tool_call\", \"turn_end\")"},
                           {"search", "string", "Case-insensitive substring filter on the event payload"},
                           {"limit", "integer", "Max events to return (default 50)"}},
                          {});
        case TraceOperation::Transcript:
            return schema({{"session_id", "string", "Session id (find it with trace_sessions)"},
                           {"search", "string", "Optional query \u2014 return only matching messages, ranked by token overlap"},
                           {"limit", "integer", "Max messages (default 50)"}},
                          {"session_id"});
        case TraceOperation::Search:
            return schema({{"query", "string", "Words to search for across session transcripts"},
                           {"limit", "integer", "Max matches (default 10)"}},
                          {"query"});
        case TraceOperation::Process:
            // pid stays optional because its absence selects the listing of files in process().
            return schema({{"pid", "string", "Process id \u2014 omit to list all available trace files"},
                           {"event_type", "string", "Only events of this type"},
                           {"include_tokens", "boolean", "Include streaming token events (default false)"},
                           {"search", "string", "Case-insensitive substring filter on the raw event line"},
                           {"limit", "integer", "Max events to return (default 100)"}},
                          {});
        case TraceOperation::Feedback:
            return schema(
                {{"group_by", "string",
                  "Group results by: template (default), user, session, value \u2014 or \"list\" to return individual "
                  "feedback events"},
                 {"value", "string", "Only this vote: like, dislike, or cleared"},
                 {"template", "string", "Only feedback for this agent template"},
                 {"user_id", "string", "Only feedback from this user (browser id)"},
                 {"session_id", "string", "Only feedback in this session"},
                 {"days", "integer", "Only feedback from the last N days"},
                 {"limit", "integer", "Max groups or events to return (default 50)"}},
                {});
    }
    // Reached just for a value that is none of the enumerators. A new operation needs its own case
    // above, or the tool would be shown with an empty schema.
    return Json::object();
}

ToolDefinition definition(const TraceToolConfig& config) {
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    // Parameters given in the file replace the built-in schema as a whole; the two are not merged.
    // Anything but a JSON object counts as not given.
    if (config.parameters.is_object()) {
        def.parameters = config.parameters;
    } else {
        // The fallback has to be the same operation that query() falls back to, or the model would
        // be shown the arguments of another operation.
        def.parameters = parameter_schema(config.operation.value_or(TraceOperation::Sessions));
    }
    return def;
}

}  // namespace corvane::tools::trace_tool
