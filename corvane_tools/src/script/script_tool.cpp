/*
 * Runs a script's run(args) function as a tool. parse_config compiles the script when the tool
 * file is loaded, and a call then goes through execute or execute_in_context to ScriptTool::run,
 * which works on the script pool. result_from_script turns the returned value into a ToolResult.
 * The tool file's parsed document is kept with the script and handed to it in the context of each
 * call.
 */
#include "corvane_tools/script/script_tool.hpp"

#include <exception>

#include "corvane/config/text_file.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::script_tool {
namespace {

constexpr std::string_view kKind = "script_tool";

std::string error_prefix(const std::string& name) { return "script_tool '" + name + "': "; }

}  // namespace

Result<std::optional<LoadedScript>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    // A file without a text kind is a script tool when it reaches this reader.
    if (parsed->kind && *parsed->kind != kKind) return std::optional<LoadedScript>();
    auto config = read_script_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    const std::string path(file);
    // The name is settled before the checks below, because their messages begin with it. A blank
    // name falls back to the stem of the tool file.
    if (util::is_blank(config->name)) config->name = config::file_stem_or(path, kKind);
    if (util::is_blank(config->script)) return Err{error_prefix(config->name) + "'script' path is required"};
    // The script's path is taken relative to the tool file, not to the working directory; without
    // a file name it is used as written.
    const std::string script_path = path.empty() ? config->script : config::path_beside_file(path, config->script);
    // Compiling here makes a broken script fail when the tool is loaded rather than at its first
    // call.
    auto script = script_engine::Script::compile(script_path, config->max_operations);
    if (!script) return Err{error_prefix(config->name) + script.error()};
    if (!script->has_fn("run")) return Err{error_prefix(config->name) + "script does not define run(args)"};
    return std::optional<LoadedScript>(
        LoadedScript{std::move(*script), std::move(*config), std::move(parsed->document)});
}

Result<std::optional<LoadedScript>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const LoadedScript& tool) {
    return {tool.config.name, tool.config.description, tool.config.parameters, tool.config.ui};
}

// A string is the content itself, and any other value that is not an object is returned as JSON
// text. An object is read by its members content, error, success and visual; a member of the wrong
// type counts as missing, except visual, which may be any value.
ToolResult result_from_script(const Json& value) {
    if (value.is_string()) return ToolResult::ok(value.get<std::string>());
    if (!value.is_object()) return ToolResult::ok(to_json_text(sorted_json(value)));
    std::optional<std::string> error;
    if (auto it = value.find("error"); it != value.end() && it->is_string()) error = it->get<std::string>();
    ToolResult result;
    // An empty content counts as missing, so {"content": "", "error": "no data"} shows "no data".
    if (auto it = value.find("content"); it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        result.content = it->get<std::string>();
    else if (error)
        result.content = *error;
    // An explicit success wins over the presence of an error; without one, an error means failure.
    if (auto it = value.find("success"); it != value.end() && it->is_boolean())
        result.success = it->get<bool>();
    else
        result.success = !error;
    if (auto it = value.find("visual"); it != value.end()) result.visual = sorted_json(*it);
    return result;
}

boost::asio::awaitable<ToolResult> ScriptTool::run(Json args, script_engine::ScriptCallContext context) {
    // The script may block for long (sleeps, children, model calls): it runs
    // on the script pool, never on this I/O thread.
    auto work = [script = tool_.script, args = std::move(args),
                 context = std::move(context)]() mutable -> Result<Json, std::string> {
        // Exceptions are turned into error values here, so a throwing script becomes a failed
        // result for the caller.
        try {
            std::vector<Json> call_args;
            // The arguments and the context are moved out of the lambda, so it can be run only
            // once.
            call_args.push_back(std::move(args));
            return script.call("run", std::move(call_args), std::move(context));
        } catch (const std::exception& e) {
            return Err{std::string(e.what())};
        } catch (...) {
            return Err{std::string("unknown failure")};
        }
    };
    auto returned = co_await script_engine::shared_script_pool().run(std::move(work));
    if (!returned) co_return ToolResult::failure(std::move(returned.error()));
    co_return result_from_script(*returned);
}

boost::asio::awaitable<ToolResult> ScriptTool::execute(Json args) {
    // Called without a tool context, the script gets only the tool file's document.
    script_engine::ScriptCallContext context;
    context.config = tool_.document;
    // This is no coroutine itself: it passes on the awaitable of run, which owns its arguments by
    // value. The tool must outlive that awaitable.
    return run(std::move(args), std::move(context));
}

boost::asio::awaitable<ToolResult> ScriptTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    // The context is built from the caller's context and the document; the progress sink is not
    // used.
    return run(std::move(args), script_engine::ScriptCallContext::from_tool_context(ctx, tool_.document));
}

}  // namespace corvane::tools::script_tool
