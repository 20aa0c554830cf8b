/*
 * Builds the context that host operations read during one script call, and fills in the
 * placeholders of database path templates from it. The session, user and template copied from the
 * tool context are the values that later replace the placeholders, each reduced to a small set of
 * file name characters first. The caller's pid is not stored on its own: it travels inside the
 * model and tool services and is read back from whichever is present.
 */
#include "corvane/script_engine/context.hpp"

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/json.hpp"

namespace corvane::script_engine {
namespace {

// Keeps ASCII letters, digits and "-", ".", "@", "_"; any other character becomes "_". A separator
// therefore cannot survive: "jo/é" gives "jo__", one underscore for the slash and one for the two
// bytes of é.
std::string safe_form(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '@' || c == '_') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
        out += '_';
        ++i;
        while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) ++i;
    }
    // Dots are allowed characters, so these two names would pass the loop and still mean a
    // directory step inside a path.
    if (out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

// The search resumes behind the inserted text, so a value is not scanned again and the loop ends
// even if it contained the pattern. The pattern must not be empty, as that would match forever.
void replace_all(std::string& text, std::string_view what, const std::string& with) {
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

ScriptCallContext ScriptCallContext::from_tool_context(const ToolContext& ctx, std::optional<Json> config) {
    ScriptCallContext out;
    // The pid is kept only along with a service: with neither kernel nor composer, caller_pid()
    // finds nothing.
    if (ctx.kernel) out.model = ModelService{ctx.caller_pid, ctx.kernel};
    out.state_store = ctx.state_store;
    out.session_id = ctx.session_id;
    out.user_id = ctx.user_id;
    out.template_ = ctx.template_name;
    out.cron_service = ctx.cron_service;
    if (ctx.tool_composer) out.tool_composer = ToolComposerService{ctx.caller_pid, ctx.tool_composer};
    out.tool_results = ctx.tool_history;
    out.subagent_runner = ctx.subagent_runner;
    out.temp_dir = ctx.temp_dir;
    out.message_store = ctx.message_store;
    out.config = std::move(config);
    return out;
}

Result<std::string, std::string> ScriptCallContext::expand_placeholders(std::string_view text) const {
    std::string out(text);
    // Two spellings share the template value. The order does not matter, because safe_form turns
    // braces into "_" and an inserted value can never form another placeholder.
    const std::pair<std::string_view, const std::optional<std::string>*> placeholders[] = {
        {"{template}", &template_}, {"{agent}", &template_}, {"{user}", &user_id}, {"{session}", &session_id}};
    for (const auto& [placeholder, value] : placeholders) {
        // A missing value is an error only if the text uses its placeholder; a plain path needs no
        // caller context.
        if (out.find(placeholder) == std::string::npos) continue;
        if (!*value)
            return Err{"db path placeholder " + std::string(placeholder) +
                       " requires caller context that is not available"};
        replace_all(out, placeholder, safe_form(**value));
    }
    return out;
}

// Either service will do, since from_tool_context gives both the same pid. On none,
// host_run_subagent refuses and host_caller reports null.
std::optional<Pid> ScriptCallContext::caller_pid() const {
    if (model) return model->pid;
    if (tool_composer) return tool_composer->pid;
    return std::nullopt;
}

}  // namespace corvane::script_engine
